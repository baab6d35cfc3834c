// The DOS services on a POSIX system.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../hosted/hosted_dos.hpp"
#include "errno_table.hpp"
#include "file_names.hpp"

namespace dvx {

class PosixDos final : public HostedDos {
 public:
  PosixDos(int argc, char** argv, int input_fd = 0, int output_fd = 1, int error_fd = 2);
  ~PosixDos();

  uint16_t device_info(uint16_t handle) override;
  bool break_checking() override;
  void set_break_checking(bool on) override;
  DosStatus create(const char* name, uint16_t& handle) override;
  DosStatus open(const char* name, Access access, uint16_t& handle) override;
  DosStatus open_with_sharing(const char* name, Access access, Sharing sharing,
                              uint16_t& handle) override;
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
  int64_t host_room_left(NativeHandle h, int64_t position) override;
  bool host_identity(NativeHandle h, FileIdentity& id) override;
  bool host_identity_of(const char* name, FileIdentity& id) override;
  bool host_state(NativeHandle h, FileState& state) override;

 private:
  DosStatus refused_open(const std::string& path, int error_number);
  DosStatus take_file(int fd, int lock, bool write_protected, bool made, uint16_t& handle);

  bool write_all(int fd, const char* bytes, size_t count);

  // Where reading an open file ends (see take_file); -1 without an end,
  // as for a file the run writes.
  int64_t read_end(int fd) const;
  void set_read_end(int fd, int64_t end);

  int input_fd_;
  int output_fd_;
  int error_fd_;
  // The locale's character set is UTF-8 (LC_ALL, LC_CTYPE, LANG): standard
  // error is written in it, and so is the console on a terminal.
  bool utf8_locale_ = false;
  bool utf8_console_ = false;
  // A terminal of any other locale is shown the console in plain ASCII.
  bool ascii_console_ = false;
  bool sigint_saved_ = false;
  struct sigaction kept_sigint_ {};
  struct ReadEnd {
    int fd;
    int64_t end;
  };
  std::vector<ReadEnd> read_ends_;
};

}  // namespace dvx
