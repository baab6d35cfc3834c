// What the hosted platforms (POSIX, Win32) share: the handle table over the
// system's own handles, the read-ahead, the 32-bit length rule, the console
// buffer and the command tail. A platform supplies the system calls below
// and its own table of failures in DOS terms; everything it says in DOS
// terms comes out alike on every hosted build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../../rt/dos.hpp"

namespace dvx {

// How a system failure reads in DOS terms.
struct DosFailure {
  uint8_t error;     // DOS error code of the call
  uint8_t extended;  // what function 59h reports afterwards
  bool critical;     // a critical error rather than a plain failure
  CriticalError critical_error;
};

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
inline constexpr DosFailure write_protected_medium{dos_error::write_protect,
                                                   dos_error::write_protect, true,
                                                   disk_failure(critical_code::write_protected)};

class HostedDos : public Dos {
 public:
  // The system's handle of an open file, and its error numbers (errno,
  // GetLastError); 0 is success.
  using NativeHandle = intptr_t;
  using NativeError = uint32_t;

  // A DOS of the time, so that the access rule reads extended errors.
  DosVersion version() override { return DosVersion{5, 0}; }
  // No critical-error handler and no disk to reset: the system answers
  // every call itself.
  void take_critical_errors() override {}
  void give_back_critical_errors() override {}
  void disk_reset() override {}

  DosStatus close(uint16_t handle) override;
  DosStatus read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done) override;
  DosStatus write(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& done) override;
  DosStatus seek(uint16_t handle, SeekFrom from, int32_t offset, int32_t& position) override;
  uint8_t extended_error() override { return extended_; }

  // Console bytes are kept and written in runs: each line at once on a
  // terminal, else when the buffer is full, before a key is awaited and at
  // the end.
  void console_byte(uint8_t byte) override;
  void console_bytes(const uint8_t* bytes, uint16_t count) override;
  uint16_t command_tail(uint8_t* out, uint16_t capacity) override;

  // Writes out what the console holds. A standard output that is closed or
  // broken costs the console, never the run.
  void flush_console();

 protected:
  HostedDos();
  ~HostedDos();

  // --- What the platform provides ----------------------------------------
  // Reads and writes at a file offset, leaving no position of their own;
  // `done` may fall short of `count` (a write that finds the disk full).
  virtual NativeError host_read_at(NativeHandle h, uint8_t* buffer, size_t count, int64_t offset,
                                   size_t& done) = 0;
  virtual NativeError host_write_at(NativeHandle h, const uint8_t* buffer, size_t count,
                                    int64_t offset, size_t& done) = 0;
  // Cuts or extends the file to `length` bytes.
  virtual NativeError host_set_length(NativeHandle h, int64_t length) = 0;
  virtual NativeError host_length(NativeHandle h, int64_t& length) = 0;
  virtual NativeError host_close(NativeHandle h) = 0;
  // Standard output; false once it is closed or broken.
  virtual bool host_write_console(const uint8_t* bytes, size_t count) = 0;
  // The platform's table of failures in DOS terms.
  virtual DosFailure failure_for(NativeError error) = 0;
  // A write failure that means the disk (or the file's size limit) is full:
  // DOS tells a full disk by storing fewer bytes than asked.
  virtual bool means_disk_full(NativeError error) = 0;

  // --- What the platform uses ----------------------------------------------
  // Records the failure for function 59h and gives the call's answer.
  DosStatus fail(NativeError error);
  DosStatus fail(const DosFailure& f);
  // Takes an opened file into the table; gives its DOS handle.
  uint16_t add_file(NativeHandle h, bool write_protected);
  // The command tail from the words the tool was started with, as DOS keeps
  // it: the raw bytes, a carriage return after them.
  void set_command_tail(const std::string& raw);
  void set_output_is_terminal(bool on) { output_is_terminal_ = on; }

 private:
  struct OpenFile {
    bool used = false;
    NativeHandle native = 0;
    int64_t position = 0;
    bool write_protected = false;  // opened for writing on a read-only medium
    // Read-ahead: bytes of the file from cache_start on.
    std::vector<uint8_t> cache;
    int64_t cache_start = 0;
    size_t cache_length = 0;
  };
  OpenFile* file_for(uint16_t handle);
  DosStatus bad_handle();

  std::string tail_;
  bool output_is_terminal_ = false;
  bool output_broken_ = false;
  std::vector<uint8_t> console_;
  std::vector<OpenFile> files_;
  uint8_t extended_ = 0;
};

}  // namespace dvx
