#include "hosted_dos.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "dvxku_config.hpp"
#include "lower_case.hpp"

namespace dvx {

namespace {

constexpr uint16_t first_handle = 5;  // DOS hands out 0 to 4 to the standard devices
constexpr int64_t block = 512;        // what the runtime writes a disk file in

}  // namespace

void PageBuffer::resize(size_t count) {
  if (count == size_) return;
  constexpr uintptr_t page = 4096;
  store_.reset(new uint8_t[count + page - 1]);
  const uintptr_t at = reinterpret_cast<uintptr_t>(store_.get());
  bytes_ = store_.get() + ((page - at % page) % page);
  size_ = count;
}

HostedDos::HostedDos() : console_(config::console_buffer_bytes) {
  tail_.push_back('\r');
}

HostedDos::~HostedDos() = default;

DosStatus HostedDos::bad_handle() {
  return DosStatus::failure(dos_error::invalid_handle);
}

uint16_t HostedDos::add_file(NativeHandle h, bool write_protected) {
  size_t i = 0;
  while (i < files_.size() && files_[i].used) ++i;
  if (i == files_.size()) files_.emplace_back();
  files_[i] = OpenFile{};
  files_[i].used = true;
  files_[i].native = h;
  files_[i].write_protected = write_protected;
  return static_cast<uint16_t>(first_handle + i);
}

DosStatus HostedDos::add_opened_file(NativeHandle h, bool write_protected, bool denies_write,
                                     uint16_t& handle) {
  FileIdentity id;
  if (host_identity(h, id)) {
    if (mutes_standard_handle(id) || standard_is_mailbox_file_ ||
        (denies_write && std::find(opened_.begin(), opened_.end(), id) != opened_.end())) {
      (void)host_close(h);
      return fail(held_elsewhere);
    }
    opened_.push_back(id);
  }
  handle = add_file(h, write_protected);
  return DosStatus::success();
}

void HostedDos::keep_unwritten(const char* name) {
  note_name(name);
  FileIdentity id;
  if (host_identity_of(name, id)) {
    // Refused at the next open, which is the import file's.
    if (mutes_standard_handle(id)) standard_is_mailbox_file_ = true;
    opened_.push_back(id);
  }
}

void HostedDos::set_standard_handles(NativeHandle output, NativeHandle error) {
  standard_known_[0] = host_identity(output, standard_[0]);
  standard_known_[1] = host_identity(error, standard_[1]);
}

bool HostedDos::mutes_standard_handle(const FileIdentity& id) {
  bool found = false;
  if (standard_known_[0] && standard_[0] == id) {
    // Not a byte of the console goes there, the report included.
    output_broken_ = true;
    console_used_ = 0;
    found = true;
  }
  if (standard_known_[1] && standard_[1] == id) {
    error_muted_ = true;
    found = true;
  }
  return found;
}

bool HostedDos::mutes_standard_handle_named(const char* name) {
  FileIdentity id;
  return host_identity_of(name, id) && mutes_standard_handle(id);
}

void HostedDos::note_name(const char* name) {
  const std::string lower = lower_case(name);
  if (std::find(known_names_.begin(), known_names_.end(), lower) == known_names_.end()) {
    known_names_.push_back(lower);
  }
}

bool HostedDos::names_a_known_file(const std::string& lower_name) const {
  return std::find(known_names_.begin(), known_names_.end(), lower_name) != known_names_.end();
}

HostedDos::OpenFile* HostedDos::file_for(uint16_t handle) {
  if (handle < first_handle) return nullptr;
  size_t i = handle - first_handle;
  if (i >= files_.size() || !files_[i].used) return nullptr;
  return &files_[i];
}

void HostedDos::set_command_tail(const std::string& raw) {
  tail_ = raw;
  tail_.push_back('\r');
}

DosStatus HostedDos::close(uint16_t handle) {
  OpenFile* f = file_for(handle);
  if (f == nullptr) return bad_handle();
  DosStatus written = write_out(*f);
  NativeHandle h = f->native;
  *f = OpenFile{};
  // The handle is gone whatever the system says; report what went wrong.
  NativeError e = host_close(h);
  if (!written.ok()) return written;
  // NFS, CIFS and FUSE report a write-back that found no room at the close:
  // the same full disk as a short write, not a refusal.
  if (e != 0) return means_disk_full(e) ? fail(no_room_for_held_bytes) : fail(e);
  return DosStatus::success();
}

DosStatus HostedDos::take(OpenFile& f, uint16_t count, FileView& view) {
  view = FileView{};
  DosStatus written = write_out(f);
  if (!written.ok()) return written;
  const bool held = f.position >= f.ahead_start &&
                    f.position + count <= f.ahead_start + static_cast<int64_t>(f.ahead_length);
  if (!held) {
    f.ahead.resize(std::max<size_t>(config::hosted_read_buffer_bytes, count));
    f.ahead_start = f.position;
    f.ahead_length = 0;
    size_t n = 0;
    NativeError e = host_read_at(f.native, f.ahead.data(), f.ahead.size(), f.position, n);
    // A failure past the bytes asked for is a later read's, which meets it
    // again; one within them is this read's.
    if (e != 0 && n < count) return fail(e);
    f.ahead_length = n;
  }
  const int64_t available = f.ahead_start + static_cast<int64_t>(f.ahead_length) - f.position;
  if (available <= 0) return DosStatus::success();
  view.bytes = f.ahead.data() + (f.position - f.ahead_start);
  view.length = static_cast<int32_t>(std::min<int64_t>(available, INT32_MAX));
  f.position += std::min<int64_t>(available, count);
  return DosStatus::success();
}

DosStatus HostedDos::read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenFile* f = file_for(handle);
  if (f == nullptr) return bad_handle();
  FileView view;
  DosStatus s = take(*f, count, view);
  done = static_cast<uint16_t>(view.length < count ? view.length : count);
  if (done != 0) std::memcpy(buffer, view.bytes, done);
  return s;
}

DosStatus HostedDos::read_at(uint16_t handle, int32_t position, uint8_t* buffer, uint16_t count,
                             uint16_t& done) {
  done = 0;
  OpenFile* f = file_for(handle);
  if (f == nullptr) return bad_handle();
  if (position < 0) return fail(refused_position);  // as the seek would be
  f->position = position;
  return read(handle, buffer, count, done);
}

DosStatus HostedDos::fetch(uint16_t handle, int32_t position, uint16_t count, FileView& view) {
  view = FileView{};
  OpenFile* f = file_for(handle);
  if (f == nullptr) return bad_handle();
  if (position < 0) return fail(refused_position);  // as the seek would be
  f->position = position;
  return take(*f, count, view);
}

// A write that stores fewer bytes than asked (a full disk, the file's size
// limit) leaves the file its whole 512-byte blocks only, as a DOS disk keeps
// whole clusters.
DosStatus HostedDos::write_at(OpenFile& f, const uint8_t* bytes, size_t count, int64_t at,
                              size_t& kept) {
  size_t written = 0;
  while (written < count) {
    size_t n = 0;
    NativeError e = host_write_at(f.native, bytes + written, count - written,
                                  at + static_cast<int64_t>(written), n);
    written += n;
    if (e != 0) {
      if (means_disk_full(e) || written > 0) break;
      return fail(e);
    }
    if (n == 0) break;
  }
  if (written < count) {
    const int64_t end = at + static_cast<int64_t>(written);
    const int64_t whole = std::max(at, end / block * block);
    // A cut that fails leaves the part block; the run reports the full
    // disk all the same.
    if (whole != end) (void)host_set_length(f.native, whole);
    written = static_cast<size_t>(whole - at);
  }
  kept = written;
  return DosStatus::success();
}

DosStatus HostedDos::write_out(OpenFile& f) {
  if (f.held_used == 0) return DosStatus::success();
  size_t kept = 0;
  DosStatus s = write_at(f, f.held.data(), f.held_used, f.held_start, kept);
  const bool fell_short = s.ok() && kept < f.held_used;
  if (fell_short) f.position = f.held_start + static_cast<int64_t>(kept);
  f.held_used = 0;
  if (fell_short) return fail(no_room_for_held_bytes);
  return s;
}

// Writes are held back and go out together only while the disk and the
// file's size limit surely have room for them (half of what the system
// says is left, no more than one buffer): so the block that does not fit
// is met at its own write, as on DOS, and stops the run there. Should held
// bytes find no room all the same (another program filled the disk, a limit
// lowered under the run), the call that writes them out says so.
DosStatus HostedDos::write(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenFile* f = file_for(handle);
  if (f == nullptr) return bad_handle();
  f->ahead_length = 0;
  if (f->write_protected) return fail(write_protected_medium);
  // (Every other call on the file writes out what is held first, so held
  // bytes always end at the position.)
  if (count == 0 || f->position + count > f->hold_until) {
    DosStatus s = write_out(*f);
    // The disk is full: this call stores nothing, as DOS says a full disk.
    if (!s.ok() && !s.critical && s.error == no_room_for_held_bytes.error)
      return DosStatus::success();
    if (!s.ok()) return s;
    if (count == 0) {
      NativeError e = host_set_length(f->native, f->position);
      if (e != 0) return fail(e);
      return DosStatus::success();
    }
    f->held_start = f->position;
    f->hold_until = f->position + std::min<int64_t>(config::hosted_write_buffer_bytes,
                                                    host_room_left(f->native, f->position) / 2);
    if (f->position + count > f->hold_until) {
      size_t kept = 0;
      s = write_at(*f, buffer, count, f->position, kept);
      if (!s.ok()) return s;
      f->position += static_cast<int64_t>(kept);
      done = static_cast<uint16_t>(kept);
      return DosStatus::success();
    }
  }
  // Bytes put together in the room lent for them are held where they lie.
  if (f->held.empty()) f->held.resize(config::hosted_write_buffer_bytes);
  uint8_t* const end = f->held.data() + f->held_used;
  if (buffer != end) std::memmove(end, buffer, count);
  f->held_used += count;
  f->position += count;
  done = count;
  return DosStatus::success();
}

uint8_t* HostedDos::write_room(uint16_t handle, uint16_t count) {
  OpenFile* f = file_for(handle);
  if (f == nullptr) return nullptr;
  if (f->held.empty()) f->held.resize(config::hosted_write_buffer_bytes);
  return f->held_used + count <= f->held.size() ? f->held.data() + f->held_used : nullptr;
}

DosStatus HostedDos::seek(uint16_t handle, SeekFrom from, int32_t offset, int32_t& position) {
  OpenFile* f = file_for(handle);
  if (f == nullptr) return bad_handle();
  DosStatus written = write_out(*f);
  if (!written.ok()) return written;
  int64_t base = 0;
  if (from == SeekFrom::current) base = f->position;
  if (from == SeekFrom::end) {
    NativeError e = host_length(f->native, base);
    if (e != 0) return fail(e);
  }
  int64_t target = base + offset;
  // DOS positions are 32 bits: a file longer than that is refused, never
  // reported as a wrapped length.
  if (target < 0 || target > INT32_MAX) return fail(refused_position);
  f->position = target;
  position = static_cast<int32_t>(target);
  return DosStatus::success();
}

bool HostedDos::file_state(uint16_t handle, FileState& state) {
  OpenFile* f = file_for(handle);
  return f != nullptr && host_state(f->native, state);
}

void HostedDos::console_byte(uint8_t byte) {
  console_bytes(&byte, 1);
}

// A terminal sees each line as soon as it ends; a pipe or a file gets the
// bytes when the buffer is full, in pieces small enough that a reader on a
// pipe sees the lines as they come.
void HostedDos::console_bytes(const uint8_t* bytes, uint16_t count) {
  // A line that leaves room in the buffer is one copy.
  if (!output_is_terminal_ && count < console_.size() - console_used_) {
    std::memcpy(console_.data() + console_used_, bytes, count);
    console_used_ += count;
    return;
  }
  while (count > 0) {
    size_t n = std::min<size_t>(count, console_.size() - console_used_);
    std::memcpy(console_.data() + console_used_, bytes, n);
    console_used_ += n;
    const bool line_ended = output_is_terminal_ && std::memchr(bytes, '\n', n) != nullptr;
    bytes += n;
    count = static_cast<uint16_t>(count - n);
    if (console_used_ == console_.size() || line_ended) flush_console();
  }
}

void HostedDos::flush_console() {
  if (!output_broken_ && console_used_ != 0) {
    output_broken_ = !host_write_console(console_.data(), console_used_);
  }
  console_used_ = 0;
}

uint16_t HostedDos::command_tail(uint8_t* out, uint16_t capacity) {
  size_t n = std::min<size_t>(tail_.size(), capacity);
  std::memcpy(out, tail_.data(), n);
  return static_cast<uint16_t>(n);
}

}  // namespace dvx
