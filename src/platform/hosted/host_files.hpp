// The system's calls on an open file, as the hosted layer's parts use them
// (the read-ahead, the held writes, the handle table), and how a system
// failure reads in DOS terms. Each hosted platform (POSIX, Win32) provides
// the calls; HostedDos and its parts only use them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../../rt/dos.hpp"

namespace dvx {

// How a system failure reads in DOS terms.
struct DosFailure {
  uint8_t error;     // DOS error code of the call
  uint8_t extended;  // its extended error, what function 59h would tell
  bool critical;     // a critical error rather than a plain failure
  CriticalError critical_error;
};

// The status a call that met `f` ends with.
constexpr DosStatus status_of(const DosFailure& f) {
  if (f.critical) {
    CriticalError e = f.critical_error;
    e.extended = f.extended;
    return DosStatus::critical_failure(e);
  }
  return DosStatus::failure(f.error, f.extended);
}

// A DOS disk failure with that critical-error code.
constexpr CriticalError disk_failure(uint8_t code) {
  CriticalError e;
  e.code = code;
  e.character_device = false;
  return e;
}

// Two answers every hosted platform gives alike: a position outside what
// DOS's 32 bits reach is refused, and a file opened for writing on a medium
// that takes no writes fails at its first write, as on a write-protected
// disk.
inline constexpr DosFailure refused_position{
    dos_error::access_denied, dos_error::access_denied, false, {}};
// Held-back bytes that found the disk full (or the file's size limit
// lowered) when they were written out at last: where no write call is
// left to store fewer bytes (the close), the call says the disk had no
// room, which the runtime reports as the full disk it is.
inline constexpr DosFailure no_room_for_held_bytes{
    dos_error::insufficient_disk_space, dos_error::insufficient_disk_space, false, {}};
inline constexpr DosFailure write_protected_medium{dos_error::write_protect,
                                                   dos_error::write_protect, true,
                                                   disk_failure(critical_code::write_protected)};

// A file that another program holds in a way that excludes this open: the
// sharing violation that the access rule turns into "access denied" (70).
inline constexpr DosFailure held_elsewhere{
    dos_error::access_denied, dos_error::sharing_violation, false, {}};

// What became of a mapped window of a file while it was mapped.
enum class WindowFault : uint8_t {
  none,
  cut,         // the file was cut short under it: a page lay past its new end
  read_error,  // a page of the file could not be read (the disk failed)
};

// A read that the device failed: a disk failure, "general failure" (57).
inline constexpr DosFailure device_read_failure{dos_error::general_failure,
                                                dos_error::general_failure, true,
                                                disk_failure(critical_code::general_failure)};

class HostFiles {
 public:
  // The system's handle of an open file, and its error numbers (errno,
  // GetLastError); 0 is success.
  using NativeHandle = intptr_t;
  using NativeError = uint32_t;

  // Where a mapped window of a file may begin: a multiple of this, which is
  // a multiple of the page size of every system the tool runs on (and of
  // the allocation granularity of Windows).
  static constexpr size_t map_alignment = 64 * 1024;

  // Reads and writes at a file offset, leaving no position of their own;
  // `done` may fall short of `count` (a write that finds the disk full, a
  // read at the end of the file). A read that fails after some bytes gives
  // them in `done` with the failure.
  virtual NativeError host_read_at(NativeHandle h, uint8_t* buffer, size_t count, int64_t offset,
                                   size_t& done) = 0;
  virtual NativeError host_write_at(NativeHandle h, const uint8_t* buffer, size_t count,
                                    int64_t offset, size_t& done) = 0;
  // Cuts or extends the file to `length` bytes.
  virtual NativeError host_set_length(NativeHandle h, int64_t length) = 0;
  virtual NativeError host_length(NativeHandle h, int64_t& length) = 0;
  // The platform's table of failures in DOS terms.
  virtual DosFailure failure_for(NativeError error) = 0;
  // A write failure that means the disk (or the file's size limit) is full:
  // DOS tells a full disk by storing fewer bytes than asked.
  virtual bool means_disk_full(NativeError error) = 0;
  // Takes room on the disk for bytes [offset, offset + length) of the file
  // without changing its length, so that writing them later cannot find
  // the disk full. False when the platform cannot promise that room: every
  // write of that file then goes out when it is made, as DOS makes it.
  virtual bool host_reserve(NativeHandle, int64_t /*offset*/, int64_t /*length*/) { return false; }
  // Whether the file is one the platform maps: a plain file, on a system
  // that maps files. Asked once, at the first read.
  virtual bool host_can_map(NativeHandle) { return false; }
  // Maps bytes [offset, offset + length) of the file for reading, `offset`
  // a multiple of map_alignment and the bytes all within the file; nullptr
  // where the platform maps no files (the read-ahead then copies). A window
  // must stay safe to read when the file fails under it (cut short, or a
  // page the disk cannot read): the page that faults and the rest of the
  // window read as zero bytes, never as a crash or a wait, and
  // host_window_fault tells of it until the window is unmapped.
  virtual const uint8_t* host_map(NativeHandle, int64_t /*offset*/, size_t /*length*/) {
    return nullptr;
  }
  virtual WindowFault host_window_fault(const uint8_t* /*window*/) { return WindowFault::none; }
  virtual void host_unmap(const uint8_t* /*window*/, size_t /*length*/) {}
  // The size past which the system refuses to let a file of this process
  // grow (a resource limit), or INT64_MAX: a write that reaches past it
  // must meet the limit at its own moment, so it is never held back.
  virtual int64_t host_file_size_limit();

  // The status of a call that met the system's failure `error`.
  DosStatus fail(NativeError error) { return status_of(failure_for(error)); }
  static DosStatus fail(const DosFailure& f) { return status_of(f); }

 protected:
  ~HostFiles() = default;
};

}  // namespace dvx
