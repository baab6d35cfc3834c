// What the hosted platforms (POSIX, Win32) share: the handle table over the
// system's own handles, each file's read buffer, the 32-bit length rule,
// the console buffer and the command tail. A platform supplies the system calls below
// and its own table of failures in DOS terms; everything it says in DOS
// terms comes out alike on every hosted build.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../../rt/dos.hpp"
#include "host_files.hpp"

namespace dvx {

// What tells one file from another on the platform, whatever names lead to
// it (hard links, symbolic links): the volume and the file's number there.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Bytes that start on a page of their own, left as they are until used:
// the system copies a read into such a buffer faster (a million records
// read from the cache: 1.12 to 1.06 times the floor with 1 % selected),
// and touches none of its pages for a run that writes nothing.
class PageBuffer {
 public:
  uint8_t* data() { return bytes_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // A buffer of `count` bytes; what the old one held is not kept.
  void resize(size_t count);

 private:
  std::unique_ptr<uint8_t[]> store_;
  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
};

class HostedDos : public Dos, public HostFiles {
 public:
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
  DosStatus read_at(uint16_t handle, int32_t position, uint8_t* buffer, uint16_t count,
                    uint16_t& done) override;
  // The read buffer where the bytes lie in it, without a copy.
  DosStatus fetch(uint16_t handle, int32_t position, uint16_t count, FileView& view) override;
  DosStatus write(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& done) override;
  // The end of what is held, while the buffer has `count` bytes left.
  uint8_t* write_room(uint16_t handle, uint16_t count) override;
  DosStatus seek(uint16_t handle, SeekFrom from, int32_t offset, int32_t& position) override;
  bool file_state(uint16_t handle, FileState& state) override;
  bool opens_random_files_read_only() override { return true; }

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
  void report_written(uint8_t number, uint16_t step) override;
  void usage_error_written(const uint8_t* line, uint16_t length) override;
  // Writes the warning's line on standard error (diagnostics.cpp).
  void warn(uint8_t which, int32_t count) override;

 protected:
  HostedDos();
  ~HostedDos();

  // --- What the platform provides ----------------------------------------
  // The calls on an open file (host_files.hpp), and these:
  virtual NativeError host_close(NativeHandle h) = 0;
  // Standard output; false once it is closed or broken.
  virtual bool host_write_console(const uint8_t* bytes, size_t count) = 0;
  // Standard error: the line that tells a failure (diagnostics.hpp), in
  // code page 437 and without its line end; the platform writes it in the
  // characters its reader takes, with its own line end. Nothing where the
  // platform has no standard error.
  virtual void host_write_failure(const std::string& /*line*/) {}
  // The identity of an open file; false for one that has none worth telling
  // (a device such as /dev/null, which any number of names may share).
  virtual bool host_identity(NativeHandle, FileIdentity&) { return false; }
  // The same for the file that a tool file name leads to, without opening
  // it for reading or writing; false when there is none.
  virtual bool host_identity_of(const char* /*name*/, FileIdentity&) { return false; }
  // The state of an open file (Dos::file_state); false where there is none
  // worth telling.
  virtual bool host_state(NativeHandle, FileState&) { return false; }

  // --- What the platform uses ----------------------------------------------
  // (and fail() of host_files.hpp, a failing call's answer)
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
  // Standard output and standard error, as files: a run must never write its
  // console or its failure line into a mailbox file (`dvxku >dvxku.imp`,
  // `2>>users.dvx`). Told by the platform at its start.
  void set_standard_handles(NativeHandle output, NativeHandle error);
  // Names of files the run opened or keeps unwritten, lower case: a
  // dangling link to one of them must not be followed by a create.
  bool names_a_known_file(const std::string& lower_name) const;
  // Whether the file a tool file name leads to is standard output or error
  // (and so muted, as mutes_standard_handle does).
  bool mutes_standard_handle_named(const char* name);
  void note_name(const char* name);
  // How many console bytes are held before they go out.
  void set_console_buffer_bytes(size_t count) { console_.resize(count); }

 private:
  struct OpenFile {
    bool used = false;
    NativeHandle native = 0;
    int64_t position = 0;
    bool write_protected = false;  // opened for writing on a read-only medium
    // What the last read brought in: the file's bytes from ahead_start on.
    PageBuffer ahead;
    int64_t ahead_start = 0;
    size_t ahead_length = 0;
    // Writes held back to go out together: held_used bytes of held, the
    // file's bytes from held_start on, no further than hold_until.
    PageBuffer held;
    size_t held_used = 0;
    int64_t held_start = 0;
    int64_t hold_until = 0;
  };
  OpenFile* file_for(uint16_t handle);
  static DosStatus bad_handle();
  // The `count` bytes at the file position, from the read buffer, which
  // is filled anew where it does not hold them; the position moves past
  // them.
  DosStatus take(OpenFile& f, uint16_t count, FileView& view);
  // Writes `count` bytes at `at`; `kept` is how many the file keeps.
  DosStatus write_at(OpenFile& f, const uint8_t* bytes, size_t count, int64_t at, size_t& kept);
  // Writes out what is held; no_room_for_held_bytes when it did not fit.
  DosStatus write_out(OpenFile& f);

  std::string tail_;
  bool output_is_terminal_ = false;
  bool output_broken_ = false;
  // Standard output (0) and standard error (1) where they are files; a file
  // the run meets that is one of them ends the run with 70, the console (or
  // the failure line) left unwritten.
  FileIdentity standard_[2];
  bool standard_known_[2] = {false, false};
  bool error_muted_ = false;
  bool standard_is_mailbox_file_ = false;
  // Whether `id` is standard output or error; mutes what goes there.
  bool mutes_standard_handle(const FileIdentity& id);
  std::vector<std::string> known_names_;
  // What the console holds: console_used_ bytes of console_.
  std::vector<uint8_t> console_;
  size_t console_used_ = 0;
  std::vector<OpenFile> files_;
  // Every file opened by name in this run, open or closed again since.
  std::vector<FileIdentity> opened_;
};

}  // namespace dvx
