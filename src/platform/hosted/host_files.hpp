// The system's calls on an open file, and how a system failure reads in DOS
// terms. Each hosted platform (POSIX, Win32) provides the calls; HostedDos
// uses them.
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
// Held bytes that found the disk full (or the file's size limit lowered)
// when they went out at last: a call that has no bytes of its own to store
// fewer of says the disk had no room, which the runtime reports as the full
// disk it is.
inline constexpr DosFailure no_room_for_held_bytes{
    dos_error::insufficient_disk_space, dos_error::insufficient_disk_space, false, {}};
inline constexpr DosFailure write_protected_medium{dos_error::write_protect,
                                                   dos_error::write_protect, true,
                                                   disk_failure(critical_code::write_protected)};

// A file that another program holds in a way that excludes this open: the
// sharing violation that the access rule turns into "access denied" (70).
inline constexpr DosFailure held_elsewhere{
    dos_error::access_denied, dos_error::sharing_violation, false, {}};

class HostFiles {
 public:
  // The system's handle of an open file, and its error numbers (errno,
  // GetLastError); 0 is success.
  using NativeHandle = intptr_t;
  using NativeError = uint32_t;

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
  // How many bytes past `position` the file may surely take: the room on
  // its disk and what its size limit leaves, 0 where the platform cannot
  // tell. Writes are held back and go out together only well within it.
  virtual int64_t host_room_left(NativeHandle, int64_t /*position*/) { return 0; }

  // The status of a call that met the system's failure `error`.
  DosStatus fail(NativeError error) { return status_of(failure_for(error)); }
  static DosStatus fail(const DosFailure& f) { return status_of(f); }

 protected:
  ~HostFiles() = default;
};

}  // namespace dvx
