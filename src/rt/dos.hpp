// The one door to the operating system.
//
// Everything the runtime asks of the system goes through this class, named
// after what DOS does, and every answer comes back in DOS terms: DOS error
// codes and critical errors, whatever the platform underneath. Each platform
// (POSIX, real-mode DOS, Win32, the fake one of the tests) implements it and
// keeps its own mapping of failures to DOS codes in one table.
#pragma once

#include <stdint.h>

namespace dvx {

// DOS error codes the runtime tells apart.
namespace dos_error {
inline constexpr uint8_t file_not_found = 0x02;
inline constexpr uint8_t path_not_found = 0x03;
inline constexpr uint8_t too_many_open_files = 0x04;
inline constexpr uint8_t access_denied = 0x05;
inline constexpr uint8_t invalid_handle = 0x06;
// "Insufficient disk space" (DOS 4 and later): a call that met a full disk
// other than by storing fewer bytes, such as a close that writes out what a
// platform held back.
inline constexpr uint8_t insufficient_disk_space = 0x27;
// "File exists": function 5Bh found the file it was to make.
inline constexpr uint8_t file_exists = 0x50;
// The codes DOS gives a call that met a critical error and was failed.
inline constexpr uint8_t write_protect = 0x13;
inline constexpr uint8_t unknown_unit = 0x14;
inline constexpr uint8_t drive_not_ready = 0x15;
inline constexpr uint8_t unknown_media = 0x1A;
inline constexpr uint8_t general_failure = 0x1F;
// Extended error codes (function 59h).
inline constexpr uint8_t sharing_violation = 0x20;
inline constexpr uint8_t lock_violation = 0x21;
inline constexpr uint8_t cannot_make_directory_entry = 0x52;
}  // namespace dos_error

// Critical-error codes as DOS hands them to interrupt 24h (low byte of DI).
namespace critical_code {
inline constexpr uint8_t write_protected = 0x00;
inline constexpr uint8_t unknown_unit = 0x01;
inline constexpr uint8_t not_ready = 0x02;
inline constexpr uint8_t unknown_media = 0x07;
inline constexpr uint8_t out_of_paper = 0x09;
inline constexpr uint8_t write_fault = 0x0A;
inline constexpr uint8_t general_failure = 0x0C;
}  // namespace critical_code

// A critical error that the platform met during a call and answered without
// retrying. The call then ends with this record instead of a result.
struct CriticalError {
  uint8_t code = 0;               // the error code of interrupt 24h
  bool character_device = false;  // the failing device is not a disk
  uint8_t extended = 0;           // extended error at the time (DOS 3 and later), else 0
};

// The outcome of a DOS call: success, a DOS error code, or a critical error.
// A failure carries its extended error with it, what function 59h tells of
// it on DOS 3 and later (a sharing violation behind an "access denied"), so
// that no later call has to ask for it.
struct DosStatus {
  uint8_t error = 0;     // 0 on success, else the DOS error code
  uint8_t extended = 0;  // of a failure; read from DOS 3 on, as 59h is
  bool critical = false;
  CriticalError critical_error{};

  constexpr bool ok() const { return error == 0 && !critical; }
  static constexpr DosStatus success() { return DosStatus{}; }
  // A failure whose extended error is its own code, as DOS 3 gives it for
  // every failure that is not a sharing or lock violation.
  static constexpr DosStatus failure(uint8_t code) { return failure(code, code); }
  static constexpr DosStatus failure(uint8_t code, uint8_t extended) {
    DosStatus s;
    s.error = code;
    s.extended = extended;
    return s;
  }
  static constexpr DosStatus critical_failure(const CriticalError& e) {
    DosStatus s;
    s.critical = true;
    s.critical_error = e;
    s.extended = e.extended;
    return s;
  }
};

// A view of bytes of a file that a platform holds in memory already (a
// mapped window, a read-ahead): `length` bytes from the position asked
// for on, at `bytes`. Empty where the platform holds none.
struct FileView {
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
};

// Whole records of a file as a loop that looks at their first bytes alone
// takes them: `count` records from the position asked for on, the first
// bytes of each at `bytes`, `stride` bytes apart. Empty where the platform
// holds none.
struct RecordsView {
  const uint8_t* bytes = nullptr;
  int32_t count = 0;
  int32_t stride = 0;
};

struct DosVersion {
  uint8_t major = 0;
  uint8_t minor = 0;
};

// Seek methods of function 42h.
enum class SeekFrom : uint8_t { start = 0, current = 1, end = 2 };

// Access codes of function 3Dh.
enum class Access : uint8_t { read_only = 0, write_only = 1, read_write = 2 };

// Sharing modes of function 3Dh (bits 4 to 6 of AL, DOS 3 and later): what
// other programs may do with the file while the handle is open.
// Compatibility mode is DOS 2's behaviour; deny-write keeps every other
// writer out, so two runs cannot write one import file at once.
enum class Sharing : uint8_t { compatibility = 0x00, deny_write = 0x20 };

// Bits of the device information word of function 44h, AL = 00h.
namespace device_bits {
inline constexpr uint16_t console_input = 0x0001;
inline constexpr uint16_t console_output = 0x0002;
inline constexpr uint16_t is_device = 0x0080;
}  // namespace device_bits

// A file's identity and the state that writing it changes, as the platform
// tells them (its volume, its number there, its length and time stamps):
// two takes of one file differ when it was replaced or written between them.
struct FileState {
  uint32_t words[12] = {};
};
inline bool same_file_state(const FileState& a, const FileState& b) {
  for (int i = 0; i < 12; ++i) {
    if (a.words[i] != b.words[i]) return false;
  }
  return true;
}

// The program segment prefix keeps 127 bytes of command tail from 0x81 on.
inline constexpr uint16_t command_tail_capacity = 127;

class Dos {
 public:
  // Function 30h. Also what puts DOS back on its feet after a critical error.
  virtual DosVersion version() = 0;

  // Functions 35h and 25h for interrupt 24h: keep the handler found and put
  // the tool's own in its place; later put the kept one back.
  virtual void take_critical_errors() = 0;
  virtual void give_back_critical_errors() = 0;

  // Function 44h, AL = 00h: the device information word of a handle.
  virtual uint16_t device_info(uint16_t handle) = 0;

  // Function 33h: extended break checking, read and set.
  virtual bool break_checking() = 0;
  virtual void set_break_checking(bool on) = 0;

  // File services. Names are NUL-terminated, upper case, without drive or
  // directory.
  // Function 5Bh, which creates only a file that is not there (3Ch before
  // DOS 3, which has no 5Bh): an empty file, open for reading and writing. A file that is there
  // already is left as it is and the call fails with file_exists, so that
  // a file another program made since the open looked is never cut; 3Ch
  // cuts it, but DOS 2 runs one program at a time.
  virtual DosStatus create(const char* name, uint16_t& handle) = 0;
  virtual DosStatus open(const char* name, Access access, uint16_t& handle) = 0;  // 3Dh
  // Function 3Dh with a sharing mode. A file that another program holds in
  // a way that excludes this open is refused with access denied and the
  // extended error "sharing violation". A platform that cannot keep other
  // programs out opens in compatibility mode.
  virtual DosStatus open_with_sharing(const char* name, Access access, Sharing sharing,
                                      uint16_t& handle) {
    (void)sharing;
    return open(name, access, handle);
  }
  // A file the run must never write, though it may not open it (init.dvx
  // when the address is given): a later open for writing with deny-write
  // of the same file under another name (a hard or symbolic link) is then
  // refused as held by another program, as that of a file opened before
  // is. DOS has no links, and nothing to do here.
  virtual void keep_unwritten(const char* name) { (void)name; }
  virtual DosStatus close(uint16_t handle) = 0;  // 3Eh
  virtual DosStatus read(uint16_t handle, uint8_t* buffer, uint16_t count,
                         uint16_t& done) = 0;  // 3Fh
  // A count of 0 cuts the file at the current position.
  virtual DosStatus write(uint16_t handle, const uint8_t* buffer, uint16_t count,
                          uint16_t& done) = 0;  // 40h
  virtual DosStatus seek(uint16_t handle, SeekFrom from, int32_t offset,
                         int32_t& position) = 0;  // 42h
  // Room for the next `count` bytes of a file being written, where a
  // platform that holds writes back keeps them anyway: a write from the
  // room's start takes its bytes where they lie, and what lies past them
  // stays until the next write. nullptr where there is none (DOS).
  virtual uint8_t* write_room(uint16_t handle, uint16_t count) {
    (void)handle;
    (void)count;
    return nullptr;
  }

  // Function 42h from the start, then 3Fh: the `count` bytes at `position`,
  // as seek and read give them, failing where they fail. A platform that
  // knows where its file pointer stands may leave the seek out.
  virtual DosStatus read_at(uint16_t handle, int32_t position, uint8_t* buffer, uint16_t count,
                            uint16_t& done) {
    done = 0;
    int32_t reached = 0;
    DosStatus s = seek(handle, SeekFrom::start, position, reached);
    return s.ok() ? read(handle, buffer, count, done) : s;
  }

  // Mapped access, for a platform that holds a file's bytes in memory
  // already; one that holds none keeps these two as they are. fetch gives
  // the bytes from `position` on where they lie, as read_at of `count`
  // bytes would give them and failing where it fails: `view` holds at
  // least those `count` bytes, or fewer only where the file ends there,
  // and often more. Where the platform holds none of them, `view` is left
  // empty and the caller reads them with read_at. A view stays valid until
  // it is given back with unfetch, which comes before the next fetch, read,
  // write or seek on that handle, or until the handle is closed.
  virtual DosStatus fetch(uint16_t handle, int32_t position, uint16_t count, FileView& view) {
    (void)handle;
    (void)position;
    (void)count;
    view = FileView{};
    return DosStatus::success();
  }
  virtual void unfetch(uint16_t handle, const FileView& view) {
    (void)handle;
    (void)view;
  }
  // The same for a loop over whole records of `record_length` bytes that
  // looks at the first `wanted` bytes of each: a platform that holds the
  // file outside the tool's memory (DOS's far block) copies those alone,
  // others show the records where fetch has them. Given back with unfetch.
  virtual DosStatus fetch_records(uint16_t handle, int32_t position, uint16_t record_length,
                                  uint16_t wanted, RecordsView& view) {
    (void)wanted;
    FileView held;
    const DosStatus s = fetch(handle, position, record_length, held);
    view = RecordsView{held.bytes, held.length / record_length, record_length};
    return s;
  }

  // Whether a file opened in random mode (users.dvx, which the tool only
  // reads) is opened for reading alone, not first for reading and writing
  // as DOS's rule asks: a system that copies or tells of a file opened for
  // writing (an overlay, a lease, a watcher) must see it only read.
  virtual bool opens_random_files_read_only() { return false; }

  // The state of an open file, for telling whether another program wrote it
  // while the tool read it; false where the platform cannot tell.
  virtual bool file_state(uint16_t handle, FileState& state) {
    (void)handle;
    (void)state;
    return false;
  }

  // Function 06h: one byte to the standard output, never 0xFF.
  virtual void console_byte(uint8_t byte) = 0;
  // The same for a run of bytes, in order, none of them 0xFF: what a
  // buffered console takes in one go.
  virtual void console_bytes(const uint8_t* bytes, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) console_byte(bytes[i]);
  }
  // Function 0Ch, AL = 07h: empty the keyboard buffer, then wait for one key
  // without echo.
  virtual void wait_for_key() = 0;
  // Function 0Dh.
  virtual void disk_reset() = 0;

  // The command tail as DOS keeps it at offset 0x81 of the program segment
  // prefix: up to 127 bytes, normally ended by a carriage return. Gives the
  // number of bytes stored.
  virtual uint16_t command_tail(uint8_t* out, uint16_t capacity) = 0;

  // A failure report, error `number` at step `step`, has just gone to the
  // console. A platform whose failures have a place of their own to go
  // (standard error, read by cron, a service manager, a batch file) says
  // so there as well; DOS has none, its standard error is the screen.
  virtual void report_written(uint8_t number, uint16_t step) {
    (void)number;
    (void)step;
  }

  // A usage error, `line` without its line end, has just gone to the
  // console. Such a platform says it on standard error as well, so that a
  // mistyped option in a cron job is mailed like any failure.
  virtual void usage_error_written(const uint8_t* line, uint16_t length) {
    (void)line;
    (void)length;
  }

  // A run about to end with status 0 did something its operator would not
  // expect: warning `which` (src/run/warnings.hpp) with its count. A
  // platform with a standard error of its own says so there; DOS, whose
  // standard error is the screen, says nothing.
  virtual void warn(uint8_t which, int32_t count) {
    (void)which;
    (void)count;
  }

  // Function 4Ch.
  [[noreturn]] virtual void end_process(uint8_t status) = 0;

 protected:
  ~Dos() = default;
};

}  // namespace dvx
