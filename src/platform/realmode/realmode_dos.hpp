// The DOS services as the real interrupt 21h calls, for DVXKU.COM.
#pragma once

#include <stdint.h>

#include "../../rt/dos.hpp"
#include "dos_gate.hpp"

namespace dvx {

// Tells a failure of a character device from one of a disk the way the
// tool's reports do: AH bit 7 set on entry to interrupt 24h (not a disk) and
// bit 7 of the low byte of the device's attribute word clear.
constexpr bool is_character_device_failure(uint8_t ah, uint16_t attribute) {
  return (ah & 0x80) != 0 && (attribute & 0x0080) == 0;
}

class RealModeDos final : public Dos {
 public:
  DosVersion version() override;
  void take_critical_errors() override;
  void give_back_critical_errors() override;
  uint16_t device_info(uint16_t handle) override;
  bool break_checking() override;
  void set_break_checking(bool on) override;
  DosStatus create(const char* name, uint16_t& handle) override;
  DosStatus open(const char* name, Access access, uint16_t& handle) override;
  DosStatus open_with_sharing(const char* name, Access access, Sharing sharing,
                              uint16_t& handle) override;
  DosStatus close(uint16_t handle) override;
  DosStatus read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done) override;
  DosStatus write(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& done) override;
  DosStatus seek(uint16_t handle, SeekFrom from, int32_t offset, int32_t& position) override;
  bool file_state(uint16_t handle, FileState& state) override;
  DosStatus read_at(uint16_t handle, int32_t position, uint8_t* buffer, uint16_t count,
                    uint16_t& done) override;
  // Records of users.dvx read ahead: one call of function 3Fh for a block
  // of them, into memory outside the program's segment where DOS has some
  // to give.
  DosStatus fetch_records(uint16_t handle, int32_t position, uint16_t record_length,
                          uint16_t wanted, RecordsView& view) override;
  void unfetch(uint16_t handle, const FileView& view) override;
  void console_byte(uint8_t byte) override;
  void console_bytes(const uint8_t* bytes, uint16_t count) override;
  void wait_for_key() override;
  void disk_reset() override;
  uint16_t command_tail(uint8_t* out, uint16_t capacity) override;
  [[noreturn]] void end_process(uint8_t status) override;

  // Gives a standard output that this layer made raw its mode back: done
  // by end_process, before the process ends.
  void give_back_console_mode();
  // Writes out what a standard output that is a file has been given and
  // not yet written: done by end_process, and before anything else reaches
  // the console.
  void flush_console();

 private:
  // How the standard output takes runs of bytes, asked once: one call of
  // function 40h each (a device made raw here), gathered for a file, or a
  // call of 06h per byte.
  void choose_console_way();
  // Console bytes into the far block, and the write of a run (40h) from
  // wherever it lies.
  void gather_console(const uint8_t* bytes, uint16_t count);
  void write_console(uint16_t from_segment, uint16_t from_offset, uint16_t count);
  // Forgets where the file pointer of `handle` is.
  void forget_position(uint16_t handle) {
    if (handle == known_handle_) position_known_ = false;
  }
  DosStatus transfer(uint8_t function, uint16_t handle, uint16_t in_segment, uint16_t offset,
                     uint16_t count, uint16_t& done);
  // Function 3Fh of `count` bytes at `position` into DS:DX = segment:offset,
  // with the seek left out where the file pointer is there already.
  DosStatus read_into(uint16_t handle, int32_t position, uint16_t in_segment, uint16_t offset,
                      uint16_t count, uint16_t& done);

  uint16_t kept_handler_offset_ = 0;
  uint16_t kept_handler_segment_ = 0;
  bool handler_taken_ = false;
  // Set once a console byte met a critical error: the standard output is a
  // device that fails, and every further byte is dropped.
  bool console_lost_ = false;

  // Where the file pointer of one handle stands after the last read_at:
  // a record read where the last one ended needs no seek first.
  bool position_known_ = false;
  uint16_t known_handle_ = 0;
  int32_t known_position_ = 0;

  // The read-ahead: the handle whose bytes it holds while a view of them
  // is out.
  bool ahead_lent_ = false;
  uint16_t ahead_handle_ = 0;

  // What the far block holds of which file: the bytes from `far_start_`
  // up to `far_end_`.
  uint16_t far_handle_ = 0;
  int32_t far_start_ = 0;
  int32_t far_end_ = 0;
  // The console bytes gathered in the far block for a standard output
  // that is a file.
  uint16_t console_gathered_ = 0;

  // How the standard output takes the console's runs of bytes: not yet
  // asked, one call of 06h per byte, one call of 40h per run, or gathered
  // in the far block and written up to 4 KiB a call.
  enum class ConsoleWay : uint8_t { unknown, bytes, runs, gathered };
  ConsoleWay console_way_ = ConsoleWay::unknown;
  // The device information of a standard output that this layer made raw,
  // given back at the end of the process.
  bool raw_made_ = false;
  uint16_t kept_console_info_ = 0;
};

}  // namespace dvx
