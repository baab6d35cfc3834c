#include "hosted_dos.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "dvxku_config.hpp"

namespace dvx {

namespace {

constexpr size_t console_capacity = config::console_buffer_bytes;
constexpr size_t read_ahead = config::read_ahead_bytes;
constexpr size_t write_hold = config::write_hold_bytes;
constexpr int64_t reserve_ahead = config::reserve_ahead_bytes;
constexpr int64_t map_window = config::map_window_bytes;
constexpr uint16_t first_handle = 5;  // DOS hands out 0 to 4 to the standard devices

}  // namespace

HostedDos::HostedDos() : console_(new uint8_t[console_capacity]) {
  tail_.push_back('\r');
}

HostedDos::~HostedDos() = default;

DosStatus HostedDos::fail(NativeError error) {
  return fail(failure_for(error));
}

DosStatus HostedDos::fail(const DosFailure& f) {
  extended_ = f.extended;
  if (f.critical) {
    CriticalError e = f.critical_error;
    e.extended = f.extended;
    return DosStatus::critical_failure(e);
  }
  return DosStatus::failure(f.error);
}

DosStatus HostedDos::bad_handle() {
  extended_ = dos_error::invalid_handle;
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
    if (denies_write && std::find(opened_.begin(), opened_.end(), id) != opened_.end()) {
      (void)host_close(h);
      return fail(held_elsewhere);
    }
    opened_.push_back(id);
  }
  handle = add_file(h, write_protected);
  return DosStatus::success();
}

bool HostedDos::held_bytes_found_no_room(const DosStatus& s) {
  return !s.critical && s.error == no_room_for_held_bytes.error;
}

void HostedDos::keep_unwritten(const char* name) {
  FileIdentity id;
  if (host_identity_of(name, id)) opened_.push_back(id);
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
  DosStatus written = write_out_held(*f);
  release_reserve(*f);
  drop_read_ahead(*f);
  NativeHandle h = f->native;
  *f = OpenFile{};
  // The handle is gone whatever the system says; report what went wrong.
  NativeError e = host_close(h);
  if (!written.ok()) return written;
  if (e != 0) return fail(e);
  return DosStatus::success();
}

DosStatus HostedDos::take(OpenFile& f, uint16_t count, const uint8_t*& bytes, uint16_t& done,
                          int32_t& held) {
  DosStatus written = write_out_held(f);
  if (!written.ok()) return written;
  // What was read from a window that faulted since the last call is not
  // what the file holds: the fault is this call's, as the same read would
  // have met it. A cut reads as the end of the file, which the run reports
  // (62) at the record it lacks; a page the disk could not read is the
  // device's failure (57).
  if (f.mapped) {
    WindowFault fault = host_window_fault(f.ahead);
    if (fault != WindowFault::none) {
      drop_read_ahead(f);
      f.maps = false;
      if (fault == WindowFault::read_error) return fail(device_read_failure);
      f.cut_under_run = true;
    }
  }
  if (f.cut_under_run) return DosStatus::success();
  int64_t from = f.position;
  bool ahead =
      from >= f.ahead_start && from + count <= f.ahead_start + static_cast<int64_t>(f.ahead_length);
  if (!ahead) {
    DosStatus s = read_ahead_from(f, from, count);
    if (!s.ok()) return s;
  }
  int64_t available = f.ahead_start + static_cast<int64_t>(f.ahead_length) - from;
  if (available <= 0) return DosStatus::success();
  done = static_cast<uint16_t>(std::min<int64_t>(count, available));
  held = static_cast<int32_t>(std::min<int64_t>(available, INT32_MAX));
  bytes = f.ahead + (from - f.ahead_start);
  f.position += done;
  return DosStatus::success();
}

// Reads ahead, so that a run through the file costs one call per block of
// many records rather than one per record: a window of the file mapped
// where the platform maps files, else a copy.
DosStatus HostedDos::read_ahead_from(OpenFile& f, int64_t from, uint16_t count) {
  drop_read_ahead(f);
  if (f.maps && !f.map_checked) {
    f.maps = host_can_map(f.native);
    f.map_checked = true;
  }
  if (f.maps) {
    // A window reaches no further than the file did when it was mapped; a
    // read past that looks at the length again, so a growing file is read
    // to its new end. Nor does it reach into the last read-ahead block of
    // the file, or of what the run was told the file holds: those are
    // copied, so that a run through the file always makes one more call
    // after its last window, which reports what faulted there.
    int64_t length = 0;
    if (host_length(f.native, length) == 0) {
      int64_t end = f.told_length >= 0 ? std::min(length, f.told_length) : length;
      int64_t mapped_end = end - static_cast<int64_t>(read_ahead);
      int64_t start = from - from % static_cast<int64_t>(map_alignment);
      int64_t span = std::min<int64_t>(map_window, mapped_end - start);
      if (from + count <= start + span) {
        if (const uint8_t* window = host_map(f.native, start, static_cast<size_t>(span))) {
          f.ahead = window;
          f.ahead_start = start;
          f.ahead_length = static_cast<size_t>(span);
          f.mapped = true;
          return DosStatus::success();
        }
        f.maps = false;  // copies from here on
      }
    } else {
      f.maps = false;
    }
  }
  f.cache.resize(std::max(read_ahead, static_cast<size_t>(count)));
  size_t n = 0;
  NativeError e = host_read_at(f.native, f.cache.data(), f.cache.size(), from, n);
  // A failure past the bytes asked for is the failure of a later read,
  // which meets it again; one within them is this read's.
  if (e != 0 && n < count) return fail(e);
  f.ahead = f.cache.data();
  f.ahead_start = from;
  f.ahead_length = n;
  return DosStatus::success();
}

void HostedDos::drop_read_ahead(OpenFile& f) {
  if (f.mapped) host_unmap(f.ahead, f.ahead_length);
  f.mapped = false;
  f.ahead = nullptr;
  f.ahead_length = 0;
}

DosStatus HostedDos::read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenFile* f = file_for(handle);
  if (f == nullptr) return bad_handle();
  const uint8_t* bytes = nullptr;
  int32_t held = 0;
  DosStatus s = take(*f, count, bytes, done, held);
  if (done != 0) std::memcpy(buffer, bytes, done);
  return s;
}

DosStatus HostedDos::read_at(uint16_t handle, int32_t position, uint8_t* buffer, uint16_t count,
                             const uint8_t*& bytes, uint16_t& done, int32_t& held) {
  bytes = buffer;
  done = 0;
  held = 0;
  OpenFile* f = file_for(handle);
  if (f == nullptr) return bad_handle();
  if (position < 0) return fail(refused_position);  // as the seek would be
  f->position = position;
  const uint8_t* ahead = nullptr;
  DosStatus s = take(*f, count, ahead, done, held);
  if (done != 0) bytes = ahead;
  return s;
}

DosStatus HostedDos::write(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenFile* f = file_for(handle);
  if (f == nullptr) return bad_handle();
  drop_read_ahead(*f);
  if (f->write_protected) return fail(write_protected_medium);
  if (count != 0 && may_hold(*f, count)) {
    if (f->held.size() + count > write_hold) {
      DosStatus s = write_out_held(*f);
      if (held_bytes_found_no_room(s)) return DosStatus::success();  // stored none
      if (!s.ok()) return s;
    }
    if (f->held.empty()) f->held_start = f->position;
    f->held.insert(f->held.end(), buffer, buffer + count);
    f->position += count;
    done = count;
    return DosStatus::success();
  }
  DosStatus s = write_out_held(*f);
  // The disk is full: this call stores nothing, as DOS says a full disk.
  if (held_bytes_found_no_room(s)) return DosStatus::success();
  if (!s.ok()) return s;
  if (count == 0) {
    NativeError e = host_set_length(f->native, f->position);
    if (e != 0) return fail(e);
    // Cutting the file gives back the room reserved beyond the cut.
    f->reserved_end = std::min(f->reserved_end, f->position);
    f->reserved_from = std::min(f->reserved_from, f->reserved_end);
    return DosStatus::success();
  }
  return write_through(*f, buffer, count, done);
}

DosStatus HostedDos::write_through(OpenFile& f, const uint8_t* buffer, uint16_t count,
                                   uint16_t& done) {
  size_t written = 0;
  while (written < count) {
    size_t n = 0;
    NativeError e = host_write_at(f.native, buffer + written, count - written,
                                  f.position + static_cast<int64_t>(written), n);
    written += n;
    if (e != 0) {
      if (means_disk_full(e) || written > 0) break;
      return fail(e);
    }
    if (n == 0) break;
  }
  f.position += static_cast<int64_t>(written);
  done = static_cast<uint16_t>(written);
  return DosStatus::success();
}

// A write is held back only where nothing can be seen of its failure at its
// own moment: it continues what is held, and its room on the disk is
// reserved, so it cannot fall short; nor does it reach past the size limit,
// which a write meets at once.
bool HostedDos::may_hold(OpenFile& f, uint16_t count) {
  if (!f.held.empty() && f.position != f.held_start + static_cast<int64_t>(f.held.size())) {
    return false;
  }
  int64_t end = f.position + count;
  if (f.position >= f.reserved_from && end <= f.reserved_end) return true;
  if (f.reserve_refused) return false;
  int64_t limit = host_file_size_limit();
  if (end > limit) return false;
  int64_t room_end = std::min<int64_t>(f.position + reserve_ahead, limit);
  if (!host_reserve(f.native, f.position, room_end - f.position)) {
    // Too little room left, or a file that takes no reservation: from here
    // on every block goes out by itself.
    f.reserve_refused = true;
    return false;
  }
  f.reserved_any = true;
  f.reserved_from = f.position;
  f.reserved_end = room_end;
  return true;
}

// Held bytes have reserved room, so their write does not fall short; should
// it fail all the same, the failure is the present call's and the bytes are
// dropped: a device that fails, or a disk that is full after all (the
// file's size limit lowered under the run), which a write call reports by
// storing nothing and any other call as no room on the disk.
DosStatus HostedDos::write_out_held(OpenFile& f) {
  if (f.held.empty()) return DosStatus::success();
  std::vector<uint8_t> held;
  held.swap(f.held);
  size_t written = 0;
  while (written < held.size()) {
    size_t n = 0;
    NativeError e = host_write_at(f.native, held.data() + written, held.size() - written,
                                  f.held_start + static_cast<int64_t>(written), n);
    written += n;
    if (e != 0) return fail(means_disk_full(e) ? no_room_for_held_bytes : failure_for(e));
    if (n == 0) return fail(refused_position);
  }
  held.clear();
  held.swap(f.held);  // keeps the buffer for the next bytes
  return DosStatus::success();
}

void HostedDos::release_reserve(OpenFile& f) {
  if (!f.reserved_any) return;
  // Cutting a file at its own length frees the room reserved past its end.
  int64_t length = 0;
  if (host_length(f.native, length) == 0) (void)host_set_length(f.native, length);
}

int64_t HostedDos::host_file_size_limit() {
  return INT64_MAX;
}

DosStatus HostedDos::seek(uint16_t handle, SeekFrom from, int32_t offset, int32_t& position) {
  OpenFile* f = file_for(handle);
  if (f == nullptr) return bad_handle();
  int64_t base = 0;
  if (from == SeekFrom::current) base = f->position;
  if (from == SeekFrom::end) {
    // The length counts what is held back.
    DosStatus written = write_out_held(*f);
    if (!written.ok()) return written;
    NativeError e = host_length(f->native, base);
    if (e != 0) return fail(e);
    f->told_length = base;
  }
  int64_t target = base + offset;
  // DOS positions are 32 bits: a file longer than that is refused, never
  // reported as a wrapped length.
  if (target < 0 || target > INT32_MAX) return fail(refused_position);
  f->position = target;
  position = static_cast<int32_t>(target);
  return DosStatus::success();
}

void HostedDos::console_byte(uint8_t byte) {
  if (console_used_ == console_capacity) flush_console();
  console_[console_used_++] = byte;
  if (console_used_ == console_capacity || (output_is_terminal_ && byte == '\n')) {
    flush_console();
  }
}

void HostedDos::console_bytes(const uint8_t* bytes, uint16_t count) {
  if (output_is_terminal_) {
    // A terminal sees each line as soon as it ends.
    for (uint16_t i = 0; i < count; ++i) console_byte(bytes[i]);
    return;
  }
  // Elsewhere the bytes go out when the buffer is full, in writes of its
  // size.
  while (count > 0) {
    size_t n = std::min<size_t>(count, console_capacity - console_used_);
    std::memcpy(console_.get() + console_used_, bytes, n);
    console_used_ += n;
    bytes += n;
    count = static_cast<uint16_t>(count - n);
    if (console_used_ == console_capacity) flush_console();
  }
}

void HostedDos::flush_console() {
  if (!output_broken_ && console_used_ != 0) {
    output_broken_ = !host_write_console(console_.get(), console_used_);
  }
  console_used_ = 0;
}

uint16_t HostedDos::command_tail(uint8_t* out, uint16_t capacity) {
  size_t n = std::min<size_t>(tail_.size(), capacity);
  std::memcpy(out, tail_.data(), n);
  return static_cast<uint16_t>(n);
}

}  // namespace dvx
