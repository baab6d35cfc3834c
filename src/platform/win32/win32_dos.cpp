#include "win32_dos.hpp"

#include "../hosted/code_page.hpp"
#include "../hosted/lower_case.hpp"

namespace dvx {

namespace {

// DOS's own number for a device that failed a write; the critical error
// that goes with it says more.
constexpr uint8_t dos_write_fault = 0x1D;

constexpr DosFailure plain(uint8_t error, uint8_t extended) {
  return {error, extended, false, {}};
}

constexpr DosFailure critical(uint8_t error, uint8_t code) {
  return {error, error, true, disk_failure(code)};
}

// Windows keeps DOS's letter case where it finds a file and takes the name
// as given where it makes one: the tool's names are lower case.
std::string lower(const char* name) {
  return lower_case(name);
}

HANDLE native(HostedDos::NativeHandle h) {
  return reinterpret_cast<HANDLE>(h);
}

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// WriteFile takes the bytes as they are: no line-end or code-page
// translation.
bool write_bytes(HANDLE h, const uint8_t* bytes, size_t count) {
  size_t sent = 0;
  while (sent < count) {
    DWORD n = 0;
    if (!WriteFile(h, bytes + sent, static_cast<DWORD>(count - sent), &n, nullptr) || n == 0) {
      return false;
    }
    sent += n;
  }
  return true;
}

// The same characters as wide characters, for a console.
bool write_characters(HANDLE h, const uint8_t* bytes, size_t count) {
  const std::u16string wide = screen_utf16(bytes, count);
  size_t sent = 0;
  while (sent < wide.size()) {
    DWORD n = 0;
    if (!WriteConsoleW(h, reinterpret_cast<const wchar_t*>(wide.data()) + sent,
                       static_cast<DWORD>(wide.size() - sent), &n, nullptr) ||
        n == 0) {
      return false;
    }
    sent += n;
  }
  return true;
}

// Break checking off: Ctrl-C and Ctrl-Break are taken and dropped, so that
// neither ends the run halfway through the import file. Closing the window
// and logging off still end the process as usual.
BOOL WINAPI ignore_break(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// Keys that make no character by themselves: DOS would go on waiting.
bool is_shift_or_lock(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool answers_key_prompt(const INPUT_RECORD& event) {
  return event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown &&
         !is_shift_or_lock(event.Event.KeyEvent.wVirtualKeyCode);
}

// Every Win32 failure the tool can meet, in DOS terms. Windows kept DOS's
// numbers for DOS's errors, so the first rows are one to one; what is not
// listed is refused access, the nearest DOS answer to "it did not work".
DosFailure dos_failure_for_win32_error(DWORD error) {
  using namespace dos_error;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:  // 2, as in DOS
      return plain(file_not_found, file_not_found);
    case ERROR_PATH_NOT_FOUND:        // 3, as in DOS
    case ERROR_INVALID_NAME:          // characters no file name may hold
    case ERROR_BAD_PATHNAME:          // a path the system cannot read
    case ERROR_FILENAME_EXCED_RANGE:  // a name too long for the file system
    case ERROR_DIRECTORY:             // a part of the path that is no directory
    case ERROR_BAD_NETPATH:           // a network path that leads nowhere
    case ERROR_BAD_NET_NAME:          // a share that the server does not have
      return plain(path_not_found, path_not_found);
    case ERROR_TOO_MANY_OPEN_FILES:  // 4, as in DOS
      return plain(too_many_open_files, too_many_open_files);
    case ERROR_ACCESS_DENIED:  // 5, as in DOS: permissions, a read-only file opened for
                               // writing, and a directory where a file is expected
      return plain(access_denied, access_denied);
    case ERROR_INVALID_HANDLE:  // 6, as in DOS
      return plain(invalid_handle, invalid_handle);
    case ERROR_FILE_EXISTS:     // 80, as in DOS: a new file's name is taken
    case ERROR_ALREADY_EXISTS:  // the same in the words of later Windows
      return plain(file_exists, file_exists);
    case ERROR_SHARING_VIOLATION:  // 32, as in DOS: the file is open elsewhere in a way
                                   // that excludes ours, such as dvxku.imp in another run
      return plain(access_denied, sharing_violation);
    case ERROR_LOCK_VIOLATION:  // 33, as in DOS: a range another process has locked
      return plain(access_denied, lock_violation);
    case ERROR_USER_MAPPED_FILE:  // a file mapped into memory elsewhere cannot be cut:
                                  // it is in use, as in a sharing violation
      return plain(access_denied, sharing_violation);
    case ERROR_DISK_FULL:         // no room for a new file (a write that meets a full disk
    case ERROR_HANDLE_DISK_FULL:  // stores fewer bytes instead): "cannot make directory entry"
    case ERROR_CANNOT_MAKE:       // 82, as in DOS: a directory without a free entry
      return plain(access_denied, cannot_make_directory_entry);
    case ERROR_WRITE_PROTECT:  // 19, as in DOS: the write-protected disk
      return write_protected_medium;
    case ERROR_BAD_UNIT:         // 20, as in DOS: no device behind the name
    case ERROR_DEV_NOT_EXIST:    // a network drive that has gone away
    case ERROR_NETNAME_DELETED:  // the same, found in the middle of a call
      return critical(unknown_unit, critical_code::unknown_unit);
    case ERROR_NOT_READY:          // 21, as in DOS: a drive without its medium
    case ERROR_NO_MEDIA_IN_DRIVE:  // the same in the words of later Windows
      return critical(drive_not_ready, critical_code::not_ready);
    case ERROR_NOT_DOS_DISK:        // 26, as in DOS: a medium the system cannot read
    case ERROR_UNRECOGNIZED_MEDIA:  // the same in the words of later Windows
      return critical(unknown_media, critical_code::unknown_media);
    case ERROR_WRITE_FAULT:  // 29, as in DOS: the device failed a write
      return critical(dos_write_fault, critical_code::write_fault);
    case ERROR_CRC:               // data that reads back wrong, a sector not found, a
    case ERROR_SEEK:              // failed read or any other failure of the device
    case ERROR_SECTOR_NOT_FOUND:  // under the call: a disk failure, "general failure"
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return critical(general_failure, critical_code::general_failure);
    case ERROR_NEGATIVE_SEEK:  // a position before the start: refused
      return refused_position;
    default:  // anything else: refused, the nearest DOS answer to "it did not work"
      return plain(access_denied, access_denied);
  }
}

std::string command_tail_of(const char* command_line) {
  if (command_line == nullptr) return {};
  const char* p = command_line;
  bool quoted = false;
  while (*p != 0 && (quoted || (*p != ' ' && *p != '\t'))) {
    if (*p == '"') quoted = !quoted;
    ++p;
  }
  if (*p == ' ' || *p == '\t') ++p;
  return p;
}

Win32Dos::Win32Dos(const char* command_line, HANDLE input, HANDLE output, HANDLE error)
    : input_(input), output_(output), error_(error) {
  output_is_console_ = is_console(output_);
  set_output_is_terminal(output_is_console_);
  set_standard_handles(reinterpret_cast<NativeHandle>(output),
                       reinterpret_cast<NativeHandle>(error));
  set_command_tail(command_tail_of(command_line));
}

Win32Dos::~Win32Dos() {
  flush_console();
  if (ignoring_break_) SetConsoleCtrlHandler(ignore_break, FALSE);
}

uint16_t Win32Dos::device_info(uint16_t handle) {
  HANDLE h = handle == 0 ? input_ : handle == 1 ? output_ : nullptr;
  if (!is_console(h)) return 0;  // a file, as far as DOS would tell
  return device_bits::is_device |
         (handle == 0 ? device_bits::console_input : device_bits::console_output);
}

bool Win32Dos::break_checking() {
  return !ignoring_break_;
}

void Win32Dos::set_break_checking(bool on) {
  if (!on) {
    if (!ignoring_break_) ignoring_break_ = SetConsoleCtrlHandler(ignore_break, TRUE) != 0;
    return;
  }
  // Once Ctrl-C may act again it may end the process at once: what the run
  // wrote to the console must be out by then, not left in the buffer.
  flush_console();
  if (ignoring_break_) {
    SetConsoleCtrlHandler(ignore_break, FALSE);
    ignoring_break_ = false;
  }
}

DosFailure Win32Dos::failure_for(NativeError error) {
  return dos_failure_for_win32_error(error);
}

bool win32_error_means_disk_full(DWORD error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ||
         error == ERROR_FILE_TOO_LARGE;
}

bool Win32Dos::means_disk_full(NativeError error) {
  return win32_error_means_disk_full(error);
}

DosStatus Win32Dos::create(const char* name, uint16_t& handle) {
  // A new file only, in lower case: one that exists (in any spelling) is
  // left as it is and refused as "file exists", as DOS's function 5Bh does,
  // so that a file another program made since the open looked is never
  // cut. Only readers may share the new one while it is open.
  HANDLE h = CreateFileA(lower(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(GetLastError());
  handle = add_file(reinterpret_cast<NativeHandle>(h), false);
  return DosStatus::success();
}

DosStatus Win32Dos::open(const char* name, Access access, uint16_t& handle) {
  // Told before the open: a share mode may refuse the open of a file that
  // standard output holds, and the console must then not go there either.
  if (mutes_standard_handle_named(name)) return fail(held_elsewhere);
  const std::string path = lower(name);
  DWORD wanted = access == Access::read_only    ? GENERIC_READ
                 : access == Access::write_only ? GENERIC_WRITE
                                                : GENERIC_READ | GENERIC_WRITE;
  // A file written from start to end (dvxku.imp) is the run's alone, but for
  // readers: a second run is refused with a sharing violation. A file that
  // is read, or read and written record by record (users.dvx), is shared
  // both ways with the mailbox that keeps it.
  DWORD share = access == Access::write_only ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE h = CreateFileA(path.c_str(), wanted, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  bool write_protected = false;
  if (error == ERROR_WRITE_PROTECT && access != Access::read_only) {
    // DOS opens a file on a write-protected disk for writing and fails at
    // the first write; so does this layer, with the same critical error.
    h = CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    write_protected = error == 0;
  }
  if (error != 0) return fail(error);
  return add_opened_file(reinterpret_cast<NativeHandle>(h), write_protected,
                         access == Access::write_only, handle);
}

// A file on a disk is told by its volume's serial number and its index
// there, whatever name (a hard link, a symbolic link) led to it.
bool Win32Dos::host_identity(NativeHandle h, FileIdentity& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(native(h)) != FILE_TYPE_DISK || !GetFileInformationByHandle(native(h), &info)) {
    return false;
  }
  id.volume = info.dwVolumeSerialNumber;
  id.index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return true;
}

// A rewrite shows in the volume and index (a file put in its place), the
// length or the last-write time.
bool Win32Dos::host_state(NativeHandle h, FileState& state) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(native(h)) != FILE_TYPE_DISK || !GetFileInformationByHandle(native(h), &info)) {
    return false;
  }
  const uint32_t words[] = {info.dwVolumeSerialNumber,
                            info.nFileIndexHigh,
                            info.nFileIndexLow,
                            info.nFileSizeHigh,
                            info.nFileSizeLow,
                            info.ftLastWriteTime.dwHighDateTime,
                            info.ftLastWriteTime.dwLowDateTime};
  for (int i = 0; i < 7; ++i) state.words[i] = words[i];
  return true;
}

// Opened for no access at all, which no share mode of another program
// refuses, only to be told apart.
bool Win32Dos::host_identity_of(const char* name, FileIdentity& id) {
  HANDLE h =
      CreateFileA(lower(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool known = host_identity(reinterpret_cast<NativeHandle>(h), id);
  CloseHandle(h);
  return known;
}

Win32Dos::NativeError Win32Dos::host_read_at(NativeHandle h, uint8_t* buffer, size_t count,
                                             int64_t offset, size_t& done) {
  done = 0;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  if (!ReadFile(native(h), buffer, static_cast<DWORD>(count), &n, &at)) {
    DWORD e = GetLastError();
    // A read from the end on: nothing, as DOS gives it.
    return e == ERROR_HANDLE_EOF ? 0 : e;
  }
  done = n;
  return 0;
}

Win32Dos::NativeError Win32Dos::host_write_at(NativeHandle h, const uint8_t* buffer, size_t count,
                                              int64_t offset, size_t& done) {
  done = 0;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  BOOL ok = WriteFile(native(h), buffer, static_cast<DWORD>(count), &n, &at);
  done = n;
  return ok ? 0 : GetLastError();
}

Win32Dos::NativeError Win32Dos::host_set_length(NativeHandle h, int64_t length) {
  // A device has no length to cut: DOS's write of 0 bytes to NUL does
  // nothing, and so does this one to NUL or, under Wine, /dev/full.
  if (GetFileType(native(h)) != FILE_TYPE_DISK) return 0;
  LARGE_INTEGER at;
  at.QuadPart = length;
  if (!SetFilePointerEx(native(h), at, nullptr, FILE_BEGIN)) return GetLastError();
  if (!SetEndOfFile(native(h))) return GetLastError();
  return 0;
}

Win32Dos::NativeError Win32Dos::host_length(NativeHandle h, int64_t& length) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(native(h), &size)) return GetLastError();
  length = size.QuadPart;
  return 0;
}

Win32Dos::NativeError Win32Dos::host_close(NativeHandle h) {
  return CloseHandle(native(h)) ? 0 : GetLastError();
}

bool Win32Dos::host_write_console(const uint8_t* bytes, size_t count) {
  if (output_ == nullptr || output_ == INVALID_HANDLE_VALUE) return false;
  if (output_is_console_) return write_characters(output_, bytes, count);
  return write_bytes(output_, bytes, count);
}

// A console shows the characters of code page 437 whatever its own code
// page (chcp 65001 or 1252 included); a file or a pipe gets the bytes.
void Win32Dos::host_write_failure(const std::string& line) {
  if (error_ == nullptr || error_ == INVALID_HANDLE_VALUE) return;
  const std::string out = line + "\r\n";
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(out.data());
  if (is_console(error_)) {
    (void)write_characters(error_, bytes, out.size());
  } else {
    (void)write_bytes(error_, bytes, out.size());
  }
}

void Win32Dos::wait_for_key() {
  flush_console();
  DWORD kept = 0;
  if (!GetConsoleMode(input_, &kept)) return;
  // Raw key events: no line editing, no echo, and Ctrl-C is a key like any
  // other, as it is for DOS.
  SetConsoleMode(input_, kept & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT |
                                                    ENABLE_ECHO_INPUT));
  // Keys typed before the prompt are not the answer.
  FlushConsoleInputBuffer(input_);
  for (;;) {
    INPUT_RECORD event;
    DWORD n = 0;
    if (!ReadConsoleInputA(input_, &event, 1, &n)) break;
    if (n == 1 && answers_key_prompt(event)) break;
  }
  SetConsoleMode(input_, kept);
}

void Win32Dos::end_process(uint8_t status) {
  flush_console();
  ExitProcess(status);
}

}  // namespace dvx
