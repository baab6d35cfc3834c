// The DOS services on the Win32 API.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "../hosted/hosted_dos.hpp"

namespace dvx {

// Every Win32 failure the tool can meet, in DOS terms.
DosFailure dos_failure_for_win32_error(DWORD error);
// Whether a failed write means the disk (or the file's size limit) is full,
// which DOS tells by storing fewer bytes than asked.
bool win32_error_means_disk_full(DWORD error);

// The command tail in a Win32 command line: what follows the program name
// (read by the rules Windows programs read their own name by: quotes group,
// an unquoted blank or tab ends it) and the one blank or tab that ends it.
// So `dvxku q1box` gives "q1box", as the words joined by blanks would on
// the other hosted builds.
std::string command_tail_of(const char* command_line);

// Whether a console input event answers the key prompt: a key pressed that
// makes a character, as DOS's 0Ch would take it; a shift or lock key alone,
// a key let go, or a mouse event does not.
bool answers_key_prompt(const INPUT_RECORD& event);

class Win32Dos final : public HostedDos {
 public:
  explicit Win32Dos(const char* command_line, HANDLE input = GetStdHandle(STD_INPUT_HANDLE),
                    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE),
                    HANDLE error = GetStdHandle(STD_ERROR_HANDLE));
  ~Win32Dos();

  uint16_t device_info(uint16_t handle) override;
  bool break_checking() override;
  void set_break_checking(bool on) override;
  DosStatus create(const char* name, uint16_t& handle) override;
  DosStatus open(const char* name, Access access, uint16_t& handle) override;
  void wait_for_key() override;
  [[noreturn]] void end_process(uint8_t status) override;

 protected:
  NativeError host_read_at(NativeHandle h, uint8_t* buffer, size_t count, int64_t offset,
                           size_t& done) override;
  NativeError host_write_at(NativeHandle h, const uint8_t* buffer, size_t count, int64_t offset,
                            size_t& done) override;
  NativeError host_set_length(NativeHandle h, int64_t length) override;
  NativeError host_length(NativeHandle h, int64_t& length) override;
  NativeError host_close(NativeHandle h) override;
  bool host_write_console(const uint8_t* bytes, size_t count) override;
  void host_write_failure(const std::string& line) override;
  DosFailure failure_for(NativeError error) override;
  bool means_disk_full(NativeError error) override;
  bool host_identity(NativeHandle h, FileIdentity& id) override;
  bool host_identity_of(const char* name, FileIdentity& id) override;
  bool host_state(NativeHandle h, FileState& state) override;

 private:
  HANDLE input_;
  HANDLE output_;
  HANDLE error_;
  // Standard output is a console: it is given the characters, which it
  // shows whatever its code page (WriteConsoleW).
  bool output_is_console_ = false;
  bool ignoring_break_ = false;
};

}  // namespace dvx
