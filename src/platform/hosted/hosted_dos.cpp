#include "hosted_dos.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "dvxku_config.hpp"

namespace dvx {

namespace {

constexpr size_t console_capacity = config::console_buffer_bytes;
constexpr uint16_t first_handle = 5;  // DOS hands out 0 to 4 to the standard devices

}  // namespace

HostedDos::HostedDos()
    : console_(new uint8_t[console_capacity]), console_capacity_(console_capacity) {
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
    if (denies_write && std::find(opened_.begin(), opened_.end(), id) != opened_.end()) {
      (void)host_close(h);
      return fail(held_elsewhere);
    }
    opened_.push_back(id);
  }
  handle = add_file(h, write_protected);
  return DosStatus::success();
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
  DosStatus written = f->held.write_out(*this, f->native);
  f->held.release_reserve(*this, f->native);
  f->ahead.drop(*this);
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
  DosStatus written = f.held.write_out(*this, f.native);
  if (!written.ok()) return written;
  DosStatus s = f.ahead.take(*this, f.native, f.position, count, view);
  f.position += view.length < count ? view.length : count;
  return s;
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

void HostedDos::unfetch(uint16_t handle, const FileView&) {
  if (OpenFile* f = file_for(handle)) f->ahead.give_back(*this);
}

DosStatus HostedDos::write(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenFile* f = file_for(handle);
  if (f == nullptr) return bad_handle();
  f->ahead.drop(*this);
  if (f->write_protected) return fail(write_protected_medium);
  if (count != 0 && f->held.may_hold(*this, f->native, f->position, count)) {
    if (f->held.full_for(count)) {
      DosStatus s = f->held.write_out(*this, f->native);
      if (HeldWrites::found_no_room(s)) return DosStatus::success();  // stored none
      if (!s.ok()) return s;
    }
    f->held.hold(f->position, buffer, count);
    f->position += count;
    done = count;
    return DosStatus::success();
  }
  DosStatus s = f->held.write_out(*this, f->native);
  // The disk is full: this call stores nothing, as DOS says a full disk.
  if (HeldWrites::found_no_room(s)) return DosStatus::success();
  if (!s.ok()) return s;
  if (count == 0) {
    NativeError e = host_set_length(f->native, f->position);
    if (e != 0) return fail(e);
    // Cutting the file gives back the room reserved beyond the cut.
    f->held.cut_at(f->position);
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

int64_t HostFiles::host_file_size_limit() {
  return INT64_MAX;
}

DosStatus HostedDos::seek(uint16_t handle, SeekFrom from, int32_t offset, int32_t& position) {
  OpenFile* f = file_for(handle);
  if (f == nullptr) return bad_handle();
  int64_t base = 0;
  if (from == SeekFrom::current) base = f->position;
  if (from == SeekFrom::end) {
    // The length counts what is held back.
    DosStatus written = f->held.write_out(*this, f->native);
    if (!written.ok()) return written;
    NativeError e = host_length(f->native, base);
    if (e != 0) return fail(e);
    f->ahead.told_length(base);
  }
  int64_t target = base + offset;
  // DOS positions are 32 bits: a file longer than that is refused, never
  // reported as a wrapped length.
  if (target < 0 || target > INT32_MAX) return fail(refused_position);
  f->position = target;
  position = static_cast<int32_t>(target);
  return DosStatus::success();
}

void HostedDos::set_output_is_file(bool on) {
  const size_t capacity = on ? config::console_file_buffer_bytes : console_capacity;
  if (capacity == console_capacity_ || console_used_ != 0) return;
  console_.reset(new uint8_t[capacity]);
  console_capacity_ = capacity;
}

void HostedDos::console_byte(uint8_t byte) {
  if (console_used_ == console_capacity_) flush_console();
  console_[console_used_++] = byte;
  if (console_used_ == console_capacity_ || (output_is_terminal_ && byte == '\n')) {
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
    size_t n = std::min<size_t>(count, console_capacity_ - console_used_);
    std::memcpy(console_.get() + console_used_, bytes, n);
    console_used_ += n;
    bytes += n;
    count = static_cast<uint16_t>(count - n);
    if (console_used_ == console_capacity_) flush_console();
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
