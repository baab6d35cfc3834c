#include "hosted_dos.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "dvxku_config.hpp"

namespace dvx {

namespace {

constexpr size_t console_capacity = config::console_buffer_bytes;
constexpr size_t read_ahead = config::read_ahead_bytes;
constexpr uint16_t first_handle = 5;  // DOS hands out 0 to 4 to the standard devices

}  // namespace

HostedDos::HostedDos() {
  console_.reserve(console_capacity);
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
  NativeHandle h = f->native;
  *f = OpenFile{};
  // The handle is gone whatever the system says; report what went wrong.
  NativeError e = host_close(h);
  if (e != 0) return fail(e);
  return DosStatus::success();
}

DosStatus HostedDos::read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenFile* f = file_for(handle);
  if (f == nullptr) return bad_handle();
  int64_t from = f->position;
  bool cached = from >= f->cache_start &&
                from + count <= f->cache_start + static_cast<int64_t>(f->cache_length);
  if (!cached) {
    // Read ahead, so that a run through the file costs one call per block of
    // many records rather than one per record.
    f->cache.resize(std::max(read_ahead, static_cast<size_t>(count)));
    size_t n = 0;
    NativeError e = host_read_at(f->native, f->cache.data(), f->cache.size(), from, n);
    if (e != 0) {
      f->cache_length = 0;
      return fail(e);
    }
    f->cache_start = from;
    f->cache_length = n;
  }
  int64_t available = f->cache_start + static_cast<int64_t>(f->cache_length) - from;
  uint16_t n = static_cast<uint16_t>(std::min<int64_t>(count, std::max<int64_t>(available, 0)));
  if (n != 0) std::memcpy(buffer, f->cache.data() + (from - f->cache_start), n);
  f->position += n;
  done = n;
  return DosStatus::success();
}

DosStatus HostedDos::write(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenFile* f = file_for(handle);
  if (f == nullptr) return bad_handle();
  f->cache_length = 0;
  if (f->write_protected) return fail(write_protected_medium);
  if (count == 0) {
    NativeError e = host_set_length(f->native, f->position);
    if (e != 0) return fail(e);
    return DosStatus::success();
  }
  size_t written = 0;
  while (written < count) {
    size_t n = 0;
    NativeError e = host_write_at(f->native, buffer + written, count - written,
                                  f->position + static_cast<int64_t>(written), n);
    written += n;
    if (e != 0) {
      if (means_disk_full(e) || written > 0) break;
      return fail(e);
    }
    if (n == 0) break;
  }
  f->position += static_cast<int64_t>(written);
  done = static_cast<uint16_t>(written);
  return DosStatus::success();
}

DosStatus HostedDos::seek(uint16_t handle, SeekFrom from, int32_t offset, int32_t& position) {
  OpenFile* f = file_for(handle);
  if (f == nullptr) return bad_handle();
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

void HostedDos::console_byte(uint8_t byte) {
  console_.push_back(byte);
  if (console_.size() >= console_capacity || (output_is_terminal_ && byte == '\n')) {
    flush_console();
  }
}

void HostedDos::console_bytes(const uint8_t* bytes, uint16_t count) {
  if (output_is_terminal_) {
    // A terminal sees each line as soon as it ends.
    for (uint16_t i = 0; i < count; ++i) console_byte(bytes[i]);
    return;
  }
  console_.insert(console_.end(), bytes, bytes + count);
  if (console_.size() >= console_capacity) flush_console();
}

void HostedDos::flush_console() {
  if (!output_broken_ && !console_.empty()) {
    output_broken_ = !host_write_console(console_.data(), console_.size());
  }
  console_.clear();
}

uint16_t HostedDos::command_tail(uint8_t* out, uint16_t capacity) {
  size_t n = std::min<size_t>(tail_.size(), capacity);
  std::memcpy(out, tail_.data(), n);
  return static_cast<uint16_t>(n);
}

}  // namespace dvx
