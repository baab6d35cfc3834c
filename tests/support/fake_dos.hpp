// An in-memory DOS for the runtime's tests: a directory of files, handles
// with positions, scripted failures and critical errors, a log of every call
// and the console bytes collected.
//
// end_process throws ProcessEnded, which run_services catches, so a test can
// look at what a raised error left behind. A misuse by the test itself (a
// file that does not exist, a text space too large) throws std::logic_error,
// which no test body catches: GoogleTest reports it as a failure, a fuzz
// target stops on it. Nothing here depends on a test framework.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rt/dos.hpp"
#include "rt/text.hpp"

namespace dvx::test {

struct ProcessEnded {
  uint8_t status;
};

// The kinds of call a fault can be attached to. `any` counts every file
// service call (open, create, close, read, write, seek) together.
enum class Call { any, open, create, close, read, write, seek };

class FakeDos final : public Dos {
 public:
  struct File {
    std::vector<uint8_t> bytes;
    bool read_only = false;
    uint32_t changes = 0;  // every write or resize, as a time stamp tells one
  };

  // --- The world before the run -------------------------------------------
  DosVersion reported_version{5, 0};
  // Device information of handles 1 and 0; both the console by default.
  uint16_t output_info = device_bits::is_device | device_bits::console_output;
  uint16_t input_info = device_bits::is_device | device_bits::console_input;
  // DOS's extended break checking; what the run finds and leaves behind.
  bool break_on = true;

  void add_file(std::string_view name, std::string_view bytes, bool read_only = false);
  void add_file(std::string_view name, std::vector<uint8_t> bytes, bool read_only = false);
  bool has_file(std::string_view name) const;
  // The bytes of a file; throws std::logic_error when it does not exist.
  std::vector<uint8_t> file_bytes(std::string_view name) const;
  std::string file_text(std::string_view name) const;
  void set_command_tail(std::string_view bytes);
  // Standard output and input as plain files (redirected) or the console.
  void redirect(bool input, bool output);

  // --- Scripted faults -----------------------------------------------------
  // The n-th call (from 1) of that kind fails with a DOS error, its status
  // carrying `extended` as the extended error (the DOS error itself when 0).
  void fail_call(Call kind, int nth, uint8_t dos_error, uint8_t extended = 0);
  // The n-th call of that kind ends with a critical error instead.
  void critical_on_call(Call kind, int nth, CriticalError e);
  // The n-th write with a count above 0 stores only `stored` bytes.
  void short_write(int nth, uint16_t stored);
  // Faults that last, as a disk that stays full or a device that stays
  // gone: every call of that kind from the n-th on fails so; every write
  // with bytes from the n-th on stores only `stored` of them.
  void fail_calls_from(Call kind, int nth, uint8_t dos_error, uint8_t extended = 0);
  void critical_from(Call kind, int nth, CriticalError e);
  void short_writes_from(int nth, uint16_t stored);
  // Another program holds the file open for writing with deny-write (DOS 3
  // and later with SHARE): an open for writing of it is then a sharing
  // violation.
  void hold_for_writing(std::string_view name) { held_.insert(std::string(name)); }
  // Another program changes a file just before the n-th read (from 1): it
  // cuts it short or makes it longer, as the mailbox rewriting users.dvx.
  void resize_at_read(int nth, std::string_view name, size_t length) {
    resizes_[nth] = {std::string(name), length};
  }
  // Another program makes the file just before the run's create of it, as
  // the mailbox writing users.dvx, or a second run making dvxku.imp.
  void appears_at_create(std::string_view name, std::string_view bytes) {
    appearing_[std::string(name)] = std::string(bytes);
  }

  // Lends room for the bytes to be written, as a platform that holds writes
  // back does: `bytes` of it, used from the start again once it runs out;
  // with `none_when_out`, it lends nothing the time it runs out.
  void lend_write_room(size_t bytes, bool none_when_out) {
    lent_.assign(bytes, 0);
    none_when_out_ = none_when_out;
  }

  // --- What happened -------------------------------------------------------
  // One entry per call: "version", "take_critical", "give_back_critical",
  // "device_info 1", "get_break", "set_break 0", "create NAME",
  // "open NAME 2", "keep_unwritten NAME", "close 5", "read 5 512", "write 5 512",
  // "seek 5 METHOD OFFSET", "wait_for_key", "disk_reset",
  // "command_tail", "end 0". A run of console bytes makes one entry,
  // "console N" with N the number of bytes.
  std::vector<std::string> log;
  // The file each entry of `log` is about, at the same index, "" for none: the
  // name an open or create was given, or the file of the handle a call found.
  std::vector<std::string> log_files;
  std::vector<uint8_t> console;
  std::string console_text() const { return std::string(console.begin(), console.end()); }
  // The log entries that begin with `prefix`.
  std::vector<std::string> calls(std::string_view prefix) const;
  // Handles still open at DOS level.
  size_t open_handles() const { return handles_.size(); }
  // The sharing mode each file was last opened with.
  std::map<std::string, Sharing> sharing;
  // Every report the runtime said it wrote (report_written), with the
  // number of console bytes there were at that moment. Kept out of `log`.
  struct Reported {
    uint8_t number;
    uint16_t step;
    size_t console_bytes;
  };
  std::vector<Reported> reported;

  // --- Dos -------------------------------------------------------------------
  DosVersion version() override;
  void take_critical_errors() override;
  void give_back_critical_errors() override;
  uint16_t device_info(uint16_t handle) override;
  bool break_checking() override;
  void set_break_checking(bool on) override;
  DosStatus create(const char* name, uint16_t& handle) override;
  DosStatus open(const char* name, Access access, uint16_t& handle) override;
  DosStatus open_with_sharing(const char* name, Access access, Sharing mode,
                              uint16_t& handle) override;
  void keep_unwritten(const char* name) override;
  DosStatus close(uint16_t handle) override;
  DosStatus read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done) override;
  DosStatus write(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& done) override;
  DosStatus seek(uint16_t handle, SeekFrom from, int32_t offset, int32_t& position) override;
  // Not a call of the log: it asks nothing of DOS.
  uint8_t* write_room(uint16_t handle, uint16_t count) override;
  // The file's length and its count of changes; not a call of the log.
  bool file_state(uint16_t handle, FileState& state) override;
  // DOS's open rule by default; a hosted platform's with random_read_only.
  bool random_read_only = false;
  bool opens_random_files_read_only() override { return random_read_only; }
  void console_byte(uint8_t byte) override;
  void console_bytes(const uint8_t* bytes, uint16_t count) override;
  void wait_for_key() override;
  void report_written(uint8_t number, uint16_t step) override;
  void disk_reset() override;
  uint16_t command_tail(uint8_t* out, uint16_t capacity) override;
  [[noreturn]] void end_process(uint8_t status) override;

 private:
  struct Handle {
    std::string name;
    Access access;
    int64_t position = 0;
  };
  struct Fault {
    Call kind;
    int nth;
    DosStatus status;      // with its extended error
    bool lasting = false;  // from the n-th call on
  };

  void note(std::string entry, std::string file = {});
  std::string file_of(uint16_t handle) const;
  // Counts the call and gives the scripted fault for it, if any.
  bool scripted(Call kind, DosStatus& status);
  DosStatus refuse(uint8_t dos_error);
  DosStatus refuse_sharing();

  std::map<std::string, File> files_;
  std::map<uint16_t, Handle> handles_;
  std::vector<Fault> faults_;
  std::map<int, uint16_t> short_writes_;
  int short_from_ = 0;  // 0: none
  uint16_t short_from_stored_ = 0;
  std::set<std::string> held_;
  std::map<std::string, std::string> appearing_;
  std::map<int, std::pair<std::string, size_t>> resizes_;
  int reads_ = 0;
  std::map<Call, int> counts_;
  int nonempty_writes_ = 0;
  bool console_run_ = false;
  size_t console_run_bytes_ = 0;  // in the log's last entry, while console_run_
  std::vector<uint8_t> tail_ = {'\r'};
  std::vector<uint8_t> lent_;  // empty: no room lent
  size_t lent_used_ = 0;
  bool none_when_out_ = false;
};

struct RunResult {
  int status = -1;
  std::string console;
};

// Starts the services on `dos` with a text space of `text_space_bytes`, runs
// `body`, then ends the run normally; gives the exit status and the console
// bytes. A raised error ends it early, as in the tool. A text space above
// max_text_space throws std::invalid_argument.
RunResult run_services(FakeDos& dos, const std::function<void()>& body,
                       uint32_t text_space_bytes = 64 * 1024);

// The exit status of `body` run on a fresh FakeDos: 0 when it completes,
// else the number of the error it raised.
int status_of(const std::function<void()>& body, uint32_t text_space_bytes = 64 * 1024);

// Largest text space run_services can hand out.
inline constexpr uint32_t max_text_space = 256 * 1024;

// A text value holding a copy of `bytes`, made in the text space.
Text text(std::string_view bytes);
std::string str(const Text& t);
std::vector<uint8_t> byte_vector(std::string_view bytes);

}  // namespace dvx::test
