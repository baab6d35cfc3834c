// What the hosted platforms (POSIX, Win32) share: the handle table over the
// system's own handles, the read-ahead, the 32-bit length rule, the console
// buffer and the command tail. A platform supplies the system calls below
// and its own table of failures in DOS terms; everything it says in DOS
// terms comes out alike on every hosted build.
#pragma once

#include <cstdint>
#include <memory>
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
// Held-back bytes that found the disk full (or the file's size limit
// lowered) when they were written out at last: where no write call is
// left to store fewer bytes (the close), the call says the disk had no
// room, which the runtime reports as the full disk it is.
inline constexpr DosFailure no_room_for_held_bytes{
    dos_error::insufficient_disk_space, dos_error::insufficient_disk_space, false, {}};
inline constexpr DosFailure write_protected_medium{dos_error::write_protect,
                                                   dos_error::write_protect, true,
                                                   disk_failure(critical_code::write_protected)};

// What tells one file from another on the platform, whatever names lead to
// it (hard links, symbolic links): the volume and the file's number there.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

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

  void keep_unwritten(const char* name) override;
  DosStatus close(uint16_t handle) override;
  DosStatus read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done) override;
  // Served from the read-ahead where it lies, without a copy.
  DosStatus read_at(uint16_t handle, int32_t position, uint8_t* buffer, uint16_t count,
                    const uint8_t*& bytes, uint16_t& done, int32_t& held) override;

  // Where a mapped window of a file may begin: a multiple of this, which is
  // a multiple of the page size of every system the tool runs on (and of
  // the allocation granularity of Windows).
  static constexpr size_t map_alignment = 64 * 1024;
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

  // Tells the report on standard error too (diagnostics.cpp).
  void report_written(uint8_t number, uint16_t place) override;

 protected:
  HostedDos();
  ~HostedDos();

  // --- What the platform provides ----------------------------------------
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
  virtual NativeError host_close(NativeHandle h) = 0;
  // Standard output; false once it is closed or broken.
  virtual bool host_write_console(const uint8_t* bytes, size_t count) = 0;
  // Standard error: the line that tells a failure (diagnostics.hpp), in
  // code page 437 and without its line end; the platform writes it in the
  // characters its reader takes, with its own line end. Nothing where the
  // platform has no standard error.
  virtual void host_write_failure(const std::string& /*line*/) {}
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
  // The identity of an open file; false for one that has none worth telling
  // (a device such as /dev/null, which any number of names may share).
  virtual bool host_identity(NativeHandle, FileIdentity&) { return false; }
  // The same for the file that a tool file name leads to, without opening
  // it for reading or writing; false when there is none.
  virtual bool host_identity_of(const char* /*name*/, FileIdentity&) { return false; }
  // The size past which the system refuses to let a file of this process
  // grow (a resource limit), or INT64_MAX: a write that reaches past it
  // must meet the limit at its own moment, so it is never held back.
  virtual int64_t host_file_size_limit();

  // --- What the platform uses ----------------------------------------------
  // Records the failure for function 59h and gives the call's answer.
  DosStatus fail(NativeError error);
  DosStatus fail(const DosFailure& f);
  // Takes an opened file into the table; gives its DOS handle.
  uint16_t add_file(NativeHandle h, bool write_protected);
  // The same for a file the tool opened by name (not one it made): its
  // identity is kept for the rest of the run. One opened to be written with
  // deny-write (dvxku.imp) that is a file opened before (users.dvx or
  // init.dvx, through a hard or symbolic link) is refused as held by
  // another program, and closed again, before a byte is written: the run
  // must never write into another mailbox file.
  DosStatus add_opened_file(NativeHandle h, bool write_protected, bool denies_write,
                            uint16_t& handle);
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
    // Read-ahead: the bytes of the file from ahead_start on, in a mapped
    // window of the file or copied into `cache`.
    const uint8_t* ahead = nullptr;
    int64_t ahead_start = 0;
    size_t ahead_length = 0;
    bool mapped = false;  // `ahead` is a window mapped by host_map
    bool maps = true;     // until the platform declines to map this file
    bool map_checked = false;
    // The length the last seek to the end gave: a run reads no further, and
    // no window reaches into the last read-ahead block before it (below).
    int64_t told_length = -1;
    // A window showed the file cut under the run: every read from then on
    // finds the end, as a read of what the file no longer holds would.
    bool cut_under_run = false;
    std::vector<uint8_t> cache;
    // Writes held back to go out together: the bytes from held_start on.
    // Only bytes whose room on the disk is reserved are held, so that their
    // write cannot fall short when it is finally made.
    std::vector<uint8_t> held;
    int64_t held_start = 0;
    int64_t reserved_from = 0;  // the room reserved: [reserved_from, reserved_end)
    int64_t reserved_end = 0;
    bool reserved_any = false;  // room past the end may be left over at the close
    bool reserve_refused = false;
  };
  OpenFile* file_for(uint16_t handle);
  DosStatus bad_handle();
  // The `count` bytes at the file position, from the read-ahead: where they
  // lie, how many there are and how many the read-ahead holds from there;
  // the position moves past them.
  DosStatus take(OpenFile& f, uint16_t count, const uint8_t*& bytes, uint16_t& done, int32_t& held);
  DosStatus read_ahead_from(OpenFile& f, int64_t from, uint16_t count);
  void drop_read_ahead(OpenFile& f);
  // Whether a write of `count` bytes at the position may be held back.
  bool may_hold(OpenFile& f, uint16_t count);
  DosStatus write_out_held(OpenFile& f);
  static bool held_bytes_found_no_room(const DosStatus& s);
  DosStatus write_through(OpenFile& f, const uint8_t* buffer, uint16_t count, uint16_t& done);
  // Gives back room reserved past what was written.
  void release_reserve(OpenFile& f);

  std::string tail_;
  bool output_is_terminal_ = false;
  bool output_broken_ = false;
  // What the console holds: console_used_ bytes of console_buffer_bytes.
  std::unique_ptr<uint8_t[]> console_;
  size_t console_used_ = 0;
  std::vector<OpenFile> files_;
  // Every file opened by name in this run, open or closed again since.
  std::vector<FileIdentity> opened_;
  uint8_t extended_ = 0;
};

}  // namespace dvx
