// The DOS services on a POSIX system.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../rt/dos.hpp"

namespace dvx {

// How a POSIX failure reads in DOS terms.
struct DosFailure {
  uint8_t error;     // DOS error code of the call
  uint8_t extended;  // what function 59h reports afterwards
  bool critical;     // a critical error rather than a plain failure
  CriticalError critical_error;
};
DosFailure dos_failure_for_errno(int error_number);

// Finds the directory entry that a tool file name means: the name in lower
// case when it exists, else the name as given, else any entry that matches
// it without regard to letter case (the first in byte order). Gives the
// lower-case name when none exists, which is the name a new file gets.
std::string find_file_name(const std::string& directory, const std::string& name);

class PosixDos final : public Dos {
 public:
  PosixDos(int argc, char** argv, int input_fd = 0, int output_fd = 1);
  ~PosixDos();

  DosVersion version() override;
  void take_critical_errors() override {}
  void give_back_critical_errors() override {}
  uint16_t device_info(uint16_t handle) override;
  bool break_checking() override;
  void set_break_checking(bool on) override;
  DosStatus create(const char* name, uint16_t& handle) override;
  DosStatus open(const char* name, Access access, uint16_t& handle) override;
  DosStatus close(uint16_t handle) override;
  DosStatus read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done) override;
  DosStatus write(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& done) override;
  DosStatus seek(uint16_t handle, SeekFrom from, int32_t offset, int32_t& position) override;
  uint8_t extended_error() override { return extended_; }
  void console_byte(uint8_t byte) override;
  void console_bytes(const uint8_t* bytes, uint16_t count) override;
  void wait_for_key() override;
  void disk_reset() override {}
  uint16_t command_tail(uint8_t* out, uint16_t capacity) override;
  [[noreturn]] void end_process(uint8_t status) override;

  // Writes out what the console holds.
  void flush_console();

 private:
  struct OpenFile {
    int fd = -1;
    int64_t position = 0;
    bool write_protected = false;  // opened for writing on a read-only file system
    // Read-ahead: bytes of the file from cache_start on.
    std::vector<uint8_t> cache;
    int64_t cache_start = 0;
    size_t cache_length = 0;
  };

  OpenFile* file_for(uint16_t handle);
  DosStatus fail(int error_number);
  uint16_t add_file(int fd);

  std::string tail_;
  int input_fd_;
  int output_fd_;
  bool output_is_terminal_ = false;
  bool output_broken_ = false;
  std::vector<uint8_t> console_;
  std::vector<OpenFile> files_;
  uint8_t extended_ = 0;
  bool sigint_saved_ = false;
  struct sigaction kept_sigint_ {};
};

}  // namespace dvx
