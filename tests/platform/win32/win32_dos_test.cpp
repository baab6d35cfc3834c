// The Win32 layer on a real temporary directory: its failure table, the
// command tail, file names, share modes between two runs and the mailbox,
// 32-bit positions, console bytes to a redirected and a broken standard
// output, and Ctrl-C while break checking is off; then the Dos contract
// that every platform keeps. A Windows program of its own: one line per test (PASS, FAIL with
// what differed, SKIP with why), then a count; the exit status is 0 exactly
// when nothing failed.
#include "platform/win32/win32_dos.hpp"

#include <stdint.h>
#include <stdio.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "dos_contract.hpp"
#include "platform/hosted/lower_case.hpp"
#include "rt/errors.hpp"

namespace dvx {
namespace {

// ---------------------------------------------------------------------------
// A small harness

int checks_failed = 0;
std::string skip_reason;
std::string note;  // what a passing test could not check here

void check(bool ok, const char* what, const char* file, int line) {
  if (ok) return;
  ++checks_failed;
  printf("     %s:%d: %s\n", file, line, what);
}

#define CHECK(condition) check((condition), #condition, __FILE__, __LINE__)
#define CHECK_EQ(a, b) check((a) == (b), #a " == " #b, __FILE__, __LINE__)

std::string bytes_of(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// A fresh directory as the current one, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    GetCurrentDirectoryA(MAX_PATH, old_);
    for (unsigned n = 0; n < 1000; ++n) {
      char name[MAX_PATH];
      snprintf(name, sizeof name, "%sdvxku-win32-%lu-%u", base, GetCurrentProcessId(), n);
      if (CreateDirectoryA(name, nullptr)) {
        path_ = name;
        break;
      }
    }
    SetCurrentDirectoryA(path_.c_str());
  }
  ~TempDir() {
    SetCurrentDirectoryA(old_);
    WIN32_FIND_DATAA entry;
    HANDLE found = FindFirstFileA((path_ + "\\*").c_str(), &entry);
    if (found != INVALID_HANDLE_VALUE) {
      do {
        std::string name = path_ + "\\" + entry.cFileName;
        if (strcmp(entry.cFileName, ".") == 0 || strcmp(entry.cFileName, "..") == 0) continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveDirectoryA(name.c_str());
        } else {
          SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileA(name.c_str());
        }
      } while (FindNextFileA(found, &entry));
      FindClose(found);
    }
    RemoveDirectoryA(path_.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

 private:
  char old_[MAX_PATH] = {};
  std::string path_;
};

void write_file(const char* name, const std::string& bytes) {
  HANDLE h =
      CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD n = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(h);
}

std::string read_file(const char* name) {
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "(missing)";
  std::string bytes;
  char block[4096];
  DWORD n = 0;
  while (ReadFile(h, block, sizeof block, &n, nullptr) && n != 0) bytes.append(block, n);
  CloseHandle(h);
  return bytes;
}

// Every name in the current directory, as the directory keeps it.
std::vector<std::string> names_here() {
  std::vector<std::string> names;
  WIN32_FIND_DATAA entry;
  HANDLE found = FindFirstFileA("*", &entry);
  if (found == INVALID_HANDLE_VALUE) return names;
  do {
    if (strcmp(entry.cFileName, ".") != 0 && strcmp(entry.cFileName, "..") != 0) {
      names.push_back(entry.cFileName);
    }
  } while (FindNextFileA(found, &entry));
  FindClose(found);
  std::sort(names.begin(), names.end());
  return names;
}

const char plain_line[] = "dvxku";

// ---------------------------------------------------------------------------
// The failure table

struct ErrorCase {
  DWORD error;
  uint8_t dos_error;  // when not critical
  uint8_t extended;
  bool critical;
  uint8_t tool_error;       // for a critical one: what the tool reports
  bool fills_disk = false;  // a write failing so stores fewer bytes: 61
};

constexpr ErrorCase error_cases[] = {
    {ERROR_FILE_NOT_FOUND, 2, 2, false, 0},
    {ERROR_PATH_NOT_FOUND, 3, 3, false, 0},
    {ERROR_INVALID_NAME, 3, 3, false, 0},
    {ERROR_FILENAME_EXCED_RANGE, 3, 3, false, 0},
    {ERROR_DIRECTORY, 3, 3, false, 0},
    {ERROR_BAD_NETPATH, 3, 3, false, 0},
    {ERROR_TOO_MANY_OPEN_FILES, 4, 4, false, 0},
    {ERROR_ACCESS_DENIED, 5, 5, false, 0},
    {ERROR_INVALID_HANDLE, 6, 6, false, 0},
    {ERROR_FILE_EXISTS, 0x50, 0x50, false, 0},
    {ERROR_ALREADY_EXISTS, 0x50, 0x50, false, 0},
    // the file in use elsewhere: the access rule makes these 70
    {ERROR_SHARING_VIOLATION, 5, 0x20, false, 0},
    {ERROR_LOCK_VIOLATION, 5, 0x21, false, 0},
    {ERROR_USER_MAPPED_FILE, 5, 0x20, false, 0},
    // no room for a new directory entry
    {ERROR_DISK_FULL, 5, 0x52, false, 0, true},
    {ERROR_HANDLE_DISK_FULL, 5, 0x52, false, 0, true},
    // a file past the size the volume allows: what a write fails with there
    {ERROR_FILE_TOO_LARGE, 5, 5, false, 0, true},
    {ERROR_CANNOT_MAKE, 5, 0x52, false, 0},
    {ERROR_NEGATIVE_SEEK, 5, 5, false, 0},
    {ERROR_INVALID_PARAMETER, 5, 5, false, 0},
    {ERROR_WRITE_PROTECT, 0, 0, true, error::permission_denied},
    {ERROR_BAD_UNIT, 0, 0, true, error::device_unavailable},
    {ERROR_DEV_NOT_EXIST, 0, 0, true, error::device_unavailable},
    {ERROR_NETNAME_DELETED, 0, 0, true, error::device_unavailable},
    {ERROR_NOT_READY, 0, 0, true, error::disk_not_ready},
    {ERROR_NO_MEDIA_IN_DRIVE, 0, 0, true, error::disk_not_ready},
    {ERROR_NOT_DOS_DISK, 0, 0, true, error::disk_media_error},
    {ERROR_UNRECOGNIZED_MEDIA, 0, 0, true, error::disk_media_error},
    {ERROR_WRITE_FAULT, 0, 0, true, error::device_fault},
    {ERROR_CRC, 0, 0, true, error::device_io_error},
    {ERROR_SECTOR_NOT_FOUND, 0, 0, true, error::device_io_error},
    {ERROR_READ_FAULT, 0, 0, true, error::device_io_error},
    {ERROR_GEN_FAILURE, 0, 0, true, error::device_io_error},
    {ERROR_IO_DEVICE, 0, 0, true, error::device_io_error},
};

INPUT_RECORD key_event(WORD key, bool down) {
  INPUT_RECORD event{};
  event.EventType = KEY_EVENT;
  event.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  event.Event.KeyEvent.wVirtualKeyCode = key;
  return event;
}

// The key prompt ends at a key that makes a character, Ctrl-C among them;
// Shift, Ctrl, Alt, the lock keys and the Windows keys alone do not end it,
// nor a key let go or the mouse.
void test_keys_that_answer_the_prompt() {
  for (WORD key : {WORD{'A'}, WORD{'C'}, WORD{VK_RETURN}, WORD{VK_SPACE}, WORD{VK_ESCAPE}}) {
    CHECK(answers_key_prompt(key_event(key, true)));
    CHECK(!answers_key_prompt(key_event(key, false)));
  }
  for (WORD key : {WORD{VK_SHIFT}, WORD{VK_CONTROL}, WORD{VK_MENU}, WORD{VK_CAPITAL},
                   WORD{VK_NUMLOCK}, WORD{VK_SCROLL}, WORD{VK_LWIN}, WORD{VK_RWIN}}) {
    CHECK(!answers_key_prompt(key_event(key, true)));
  }
  INPUT_RECORD mouse{};
  mouse.EventType = MOUSE_EVENT;
  CHECK(!answers_key_prompt(mouse));
}

void test_failure_table() {
  for (const ErrorCase& c : error_cases) {
    DosFailure f = dos_failure_for_win32_error(c.error);
    bool right = f.critical == c.critical;
    if (right && c.critical) {
      CriticalError e = f.critical_error;
      e.extended = f.extended;
      right = critical_error_number(e, DosVersion{5, 0}) == c.tool_error;
    } else if (right) {
      right = f.error == c.dos_error && f.extended == c.extended;
    }
    right = right && win32_error_means_disk_full(c.error) == c.fills_disk;
    if (!right) {
      ++checks_failed;
      printf("     Win32 error %lu: error %u, extended %u, critical %d, full disk %d\n", c.error,
             f.error, f.extended, f.critical, win32_error_means_disk_full(c.error));
    }
  }
}

// ---------------------------------------------------------------------------
// The command tail

struct TailCase {
  const char* command_line;
  const char* tail;
};

constexpr TailCase tail_cases[] = {
    {"dvxku q1box", "q1box"},
    {"dvxku", ""},
    {"dvxku ", ""},
    // the program's name in quotes, blanks and all
    {"\"C:\\Program Files\\dvxku\\dvxku.exe\" q1box", "q1box"},
    {"C:\\Mail\" \"Box\\dvxku.exe q1box", "q1box"},
    {"\"dvxku.exe\"q1box x", "x"},
    {"\"dvxku.exe", ""},
    // only the one blank or tab that ends the name goes; the rest is the
    // tail's own (the runtime drops leading blanks, but not a tab)
    {"dvxku  q1box", " q1box"},
    {"dvxku\tq1box", "q1box"},
    {"dvxku \tq1box", "\tq1box"},
    // after the name, quotes and backslashes are bytes like any other
    {"dvxku \"q1 box\" \\\"x\"", "\"q1 box\" \\\"x\""},
    {"dvxku q1box  ", "q1box  "},
    {"dvxku \x84\x94\x81", "\x84\x94\x81"},
};

void test_command_tail_of() {
  for (const TailCase& c : tail_cases) {
    std::string got = command_tail_of(c.command_line);
    if (got != c.tail) {
      ++checks_failed;
      printf("     [%s] gave [%s], expected [%s]\n", c.command_line, got.c_str(), c.tail);
    }
  }
  CHECK_EQ(command_tail_of(nullptr), "");
}

void test_command_tail_as_dos_keeps_it() {
  uint8_t area[command_tail_capacity];
  {
    Win32Dos dos("dvxku q1box", nullptr, nullptr);
    uint16_t n = dos.command_tail(area, command_tail_capacity);
    CHECK_EQ(bytes_of(area, n), "q1box\r");
  }
  {
    // 127 bytes of tail fill the area and leave no room for the CR
    std::string line = "\"dvxku.exe\" " + std::string(130, 'x');
    Win32Dos dos(line.c_str(), nullptr, nullptr);
    uint16_t n = dos.command_tail(area, command_tail_capacity);
    CHECK_EQ(bytes_of(area, n), std::string(127, 'x'));
  }
}

// ---------------------------------------------------------------------------
// Files

void test_names_of_any_spelling() {
  TempDir dir;
  Win32Dos dos(plain_line, nullptr, nullptr);
  uint16_t handle = 0;
  CHECK(dos.create("DVXKU.IMP", handle).ok());
  CHECK(dos.close(handle).ok());
  CHECK(names_here() == std::vector<std::string>{"dvxku.imp"});
  DeleteFileA("dvxku.imp");

  // The mailbox's files in upper case are the files the tool means; a
  // create of one that is there finds it and leaves it as it is.
  write_file("USERS.DVX", "records");
  write_file("DVXKU.IMP", "old import");
  CHECK(dos.open("USERS.DVX", Access::read_only, handle).ok());
  uint8_t buffer[16] = {};
  uint16_t done = 0;
  CHECK(dos.read(handle, buffer, 16, done).ok());
  CHECK_EQ(bytes_of(buffer, done), "records");
  CHECK(dos.close(handle).ok());
  DosStatus found = dos.create("DVXKU.IMP", handle);
  CHECK_EQ(found.error, dos_error::file_exists);
  CHECK(!found.critical);
  found = dos.create("USERS.DVX", handle);
  CHECK_EQ(found.error, dos_error::file_exists);
  CHECK((names_here() == std::vector<std::string>{"DVXKU.IMP", "USERS.DVX"}));
  CHECK_EQ(read_file("DVXKU.IMP"), "old import");
  CHECK_EQ(read_file("USERS.DVX"), "records");

  DosStatus missing = dos.open("INIT.DVX", Access::read_only, handle);
  CHECK_EQ(missing.error, dos_error::file_not_found);
  CHECK(!missing.critical);
}

void test_a_second_run_is_refused_dvxku_imp() {
  TempDir dir;
  write_file("dvxku.imp", "");
  write_file("users.dvx", std::string(512, 'u'));
  Win32Dos first(plain_line, nullptr, nullptr);
  Win32Dos second(plain_line, nullptr, nullptr);
  uint16_t users = 0;
  uint16_t import = 0;
  CHECK(first.open("USERS.DVX", Access::read_write, users).ok());
  CHECK(first.open("DVXKU.IMP", Access::write_only, import).ok());

  // users.dvx is shared both ways; dvxku.imp only with readers
  uint16_t other = 0;
  CHECK(second.open("USERS.DVX", Access::read_write, other).ok());
  CHECK(second.close(other).ok());
  DosStatus refused = second.open("DVXKU.IMP", Access::write_only, other);
  CHECK_EQ(refused.error, dos_error::access_denied);
  CHECK(!refused.critical);
  CHECK_EQ(refused.extended, dos_error::sharing_violation);
  CHECK_EQ(access_rule_error(refused.extended), error::permission_denied);
  CHECK(second.open("DVXKU.IMP", Access::read_only, other).ok());
  CHECK(second.close(other).ok());

  CHECK(first.close(import).ok());
  CHECK(first.close(users).ok());
  // (a later run: `second` read the file, so it would not write it)
  Win32Dos third(plain_line, nullptr, nullptr);
  CHECK(third.open("DVXKU.IMP", Access::write_only, other).ok());
  CHECK(third.close(other).ok());
}

// dvxku.imp that is users.dvx or init.dvx by another name (a hard link, a
// symbolic link) is refused at its open for writing, before a byte is
// written, whether the other file is still open or was closed before.
void test_import_file_that_is_another_mailbox_file() {
  TempDir dir;
  int links = 0;
  for (const char* target : {"users.dvx", "init.dvx"}) {
    for (bool hard : {true, false}) {
      write_file("users.dvx", "records");
      write_file("init.dvx", "BOXADDRESS Q1BOX\r\n");
      bool made = hard ? CreateHardLinkA("dvxku.imp", target, nullptr) != 0
                       : CreateSymbolicLinkA("dvxku.imp", target, 0) != 0;
      // (Wine makes a symbolic link that cannot be opened as its target.)
      if (!made || read_file("dvxku.imp") != read_file(target)) {
        note = "this system makes no symbolic link here that leads to its target";
        DeleteFileA("dvxku.imp");
        continue;
      }
      ++links;
      for (bool read_init : {true, false}) {
        Win32Dos dos(plain_line, nullptr, nullptr);
        uint16_t init = 0, users = 0, import = 0;
        if (read_init) {
          CHECK(dos.open("INIT.DVX", Access::read_only, init).ok());
          CHECK(dos.close(init).ok());
        } else {
          dos.keep_unwritten("INIT.DVX");  // the address given: init.dvx is not read
        }
        CHECK(dos.open("USERS.DVX", Access::read_write, users).ok());
        DosStatus s = dos.open("DVXKU.IMP", Access::write_only, import);
        CHECK_EQ(s.error, dos_error::access_denied);
        CHECK_EQ(s.extended, dos_error::sharing_violation);
        CHECK(dos.close(users).ok());
      }
      CHECK_EQ(read_file("users.dvx"), "records");
      CHECK_EQ(read_file("init.dvx"), "BOXADDRESS Q1BOX\r\n");
      CHECK(DeleteFileA("dvxku.imp"));
    }
  }
  if (links == 0) skip_reason = "this system makes no links here";
  // a dvxku.imp of its own is taken
  write_file("dvxku.imp", "");
  Win32Dos dos(plain_line, nullptr, nullptr);
  uint16_t users = 0, import = 0;
  CHECK(dos.open("USERS.DVX", Access::read_write, users).ok());
  CHECK(dos.open("DVXKU.IMP", Access::write_only, import).ok());
  CHECK(dos.close(import).ok());
  CHECK(dos.close(users).ok());
}

// Standard output sent into dvxku.imp (`dvxku >dvxku.imp`): the import
// file is refused at its open, and not a console byte reaches it.
void test_standard_output_into_the_import_file() {
  TempDir dir;
  write_file("users.dvx", "records");
  HANDLE out = CreateFileA("dvxku.imp", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  CHECK(out != INVALID_HANDLE_VALUE);
  {
    Win32Dos dos(plain_line, nullptr, out, nullptr);
    const uint8_t banner[] = "banner\r\n";
    dos.console_bytes(banner, sizeof banner - 1);
    uint16_t users = 0, import = 0;
    CHECK(dos.open("USERS.DVX", Access::read_write, users).ok());
    DosStatus s = dos.open("DVXKU.IMP", Access::write_only, import);
    CHECK_EQ(s.error, dos_error::access_denied);
    CHECK_EQ(s.extended, dos_error::sharing_violation);
    CHECK(dos.close(users).ok());
  }
  CloseHandle(out);
  CHECK_EQ(read_file("dvxku.imp"), "");
  CHECK_EQ(read_file("users.dvx"), "records");
}

// The mailbox keeps users.dvx open while the tool reads it.
void test_users_dvx_held_by_the_mailbox() {
  TempDir dir;
  write_file("users.dvx", std::string(512, 'u'));
  Win32Dos dos(plain_line, nullptr, nullptr);
  uint16_t handle = 0;

  HANDLE sharing =
      CreateFileA("users.dvx", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  CHECK(sharing != INVALID_HANDLE_VALUE);
  CHECK(dos.open("USERS.DVX", Access::read_write, handle).ok());
  CHECK(dos.close(handle).ok());
  CloseHandle(sharing);

  // A mailbox that lets others only read: the tool's random-mode open
  // steps down to reading (its open rules do that on access denied).
  HANDLE reading_only = CreateFileA("users.dvx", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  CHECK(reading_only != INVALID_HANDLE_VALUE);
  DosStatus refused = dos.open("USERS.DVX", Access::read_write, handle);
  CHECK_EQ(refused.error, dos_error::access_denied);
  CHECK_EQ(refused.extended, dos_error::sharing_violation);
  CHECK(dos.open("USERS.DVX", Access::read_only, handle).ok());
  uint8_t record[128];
  uint16_t done = 0;
  CHECK(dos.read(handle, record, 128, done).ok());
  CHECK_EQ(done, 128);
  CHECK(dos.close(handle).ok());
  // and the tool's reading does not keep the mailbox from writing
  CHECK(dos.open("USERS.DVX", Access::read_only, handle).ok());
  DWORD n = 0;
  CHECK(WriteFile(reading_only, "X", 1, &n, nullptr) && n == 1);
  CHECK(dos.close(handle).ok());
  CloseHandle(reading_only);
}

// The Dos contract (tests/support/dos_contract.hpp) in a fresh directory.
class Win32Place final : public test::ContractPlace {
 public:
  Dos& dos() override { return dos_; }
  void put_file(const char* name, const std::string& bytes) override {
    write_file(lower_case(name).c_str(), bytes);
  }
  std::string file_bytes(const char* name) override { return read_file(lower_case(name).c_str()); }

 private:
  TempDir dir_;  // made before the layer, removed after it
  Win32Dos dos_{plain_line, nullptr, nullptr};
};

void test_a_file_beyond_32_bits_is_refused() {
  TempDir dir;
  HANDLE h = CreateFileA("users.dvx", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER size;
  size.QuadPart = (int64_t{1} << 31) + 512;
  bool made = SetFilePointerEx(h, size, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  if (!made) {
    skip_reason = "the file system refuses a file of 2 GiB";
    return;
  }
  Win32Dos dos(plain_line, nullptr, nullptr);
  uint16_t handle = 0;
  CHECK(dos.open("USERS.DVX", Access::read_write, handle).ok());
  int32_t at = -1;
  DosStatus refused = dos.seek(handle, SeekFrom::end, 0, at);
  CHECK(!refused.ok());
  CHECK_EQ(at, -1);
  CHECK_EQ(refused.extended, dos_error::access_denied);
  CHECK(dos.seek(handle, SeekFrom::start, INT32_MAX, at).ok());
  CHECK_EQ(at, INT32_MAX);
  CHECK(!dos.seek(handle, SeekFrom::current, 1, at).ok());
  CHECK(dos.close(handle).ok());
}

// ---------------------------------------------------------------------------
// The console

void test_console_bytes_reach_a_file_unchanged() {
  TempDir dir;
  HANDLE out = CreateFileA("console.out", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  const std::string line = "Zugriff nicht gestattet\r\n\x84\x94\x81\xe1\r\n\n\r";
  {
    Win32Dos dos(plain_line, nullptr, out);
    CHECK_EQ(dos.device_info(1), 0);
    dos.console_bytes(reinterpret_cast<const uint8_t*>(line.data()),
                      static_cast<uint16_t>(line.size()));
    dos.console_byte('!');
    // redirected output goes out in runs, not line by line
    CHECK_EQ(read_file("console.out"), "");
    dos.flush_console();
    CHECK_EQ(read_file("console.out"), line + "!");
  }
  CloseHandle(out);
}

void test_a_broken_console_costs_only_the_console() {
  TempDir dir;
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  CHECK(CreatePipe(&reader, &writer, nullptr, 0));
  CloseHandle(reader);
  Win32Dos dos(plain_line, nullptr, writer);
  dos.console_bytes(reinterpret_cast<const uint8_t*>("lost\r\n"), 6);
  dos.flush_console();
  dos.console_bytes(reinterpret_cast<const uint8_t*>("lost\r\n"), 6);
  dos.flush_console();
  // the run goes on: its files still work
  uint16_t handle = 0;
  uint16_t done = 0;
  CHECK(dos.create("DVXKU.IMP", handle).ok());
  CHECK(dos.write(handle, reinterpret_cast<const uint8_t*>("kept"), 4, done).ok());
  CHECK_EQ(done, 4);
  CHECK(dos.close(handle).ok());
  CHECK_EQ(read_file("dvxku.imp"), "kept");
  CloseHandle(writer);

  Win32Dos without(plain_line, nullptr, nullptr);
  without.console_bytes(reinterpret_cast<const uint8_t*>("nowhere\r\n"), 9);
  without.flush_console();
}

// ---------------------------------------------------------------------------
// Ctrl-C and Ctrl-Break

HANDLE events_seen = nullptr;

BOOL WINAPI record_event(DWORD) {
  SetEvent(events_seen);
  return TRUE;
}

// Whether a console event of that kind reached the handler before ours.
bool reaches_the_kept_handler(DWORD event) {
  ResetEvent(events_seen);
  if (!GenerateConsoleCtrlEvent(event, 0)) return false;
  return WaitForSingleObject(events_seen, 1000) == WAIT_OBJECT_0;
}

void test_break_is_ignored_while_checking_is_off() {
  // A console of its own, so that the events go to this process alone.
  FreeConsole();
  if (!AllocConsole()) {
    skip_reason = "no console can be made here";
    return;
  }
  events_seen = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(record_event, TRUE);
  // Only what this console delivers at all can show that it is ignored.
  std::vector<DWORD> delivered;
  for (DWORD event : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}}) {
    if (reaches_the_kept_handler(event)) {
      delivered.push_back(event);
    } else {
      note = event == CTRL_C_EVENT ? "this console does not deliver Ctrl-C"
                                   : "this console does not deliver Ctrl-Break";
    }
  }
  if (delivered.empty()) {
    skip_reason = "this console delivers neither Ctrl-C nor Ctrl-Break";
  } else {
    Win32Dos dos(plain_line, nullptr, nullptr);
    CHECK(dos.break_checking());
    dos.set_break_checking(false);
    CHECK(!dos.break_checking());
    for (DWORD event : delivered) CHECK(!reaches_the_kept_handler(event));
    dos.set_break_checking(true);
    CHECK(dos.break_checking());
    for (DWORD event : delivered) CHECK(reaches_the_kept_handler(event));
  }
  SetConsoleCtrlHandler(record_event, FALSE);
  CloseHandle(events_seen);
}

struct Test {
  const char* name;
  void (*run)();
};

constexpr Test tests[] = {
    {"failure_table", test_failure_table},
    {"command_tail_of", test_command_tail_of},
    {"command_tail_as_dos_keeps_it", test_command_tail_as_dos_keeps_it},
    {"names_of_any_spelling", test_names_of_any_spelling},
    {"a_second_run_is_refused_dvxku_imp", test_a_second_run_is_refused_dvxku_imp},
    {"users_dvx_held_by_the_mailbox", test_users_dvx_held_by_the_mailbox},
    {"import_file_that_is_another_mailbox_file", test_import_file_that_is_another_mailbox_file},
    {"a_file_beyond_32_bits_is_refused", test_a_file_beyond_32_bits_is_refused},
    {"console_bytes_reach_a_file_unchanged", test_console_bytes_reach_a_file_unchanged},
    {"a_broken_console_costs_only_the_console", test_a_broken_console_costs_only_the_console},
    {"break_is_ignored_while_checking_is_off", test_break_is_ignored_while_checking_is_off},
    {"keys_that_answer_the_prompt", test_keys_that_answer_the_prompt},
    {"standard_output_into_the_import_file", test_standard_output_into_the_import_file},
};

}  // namespace
}  // namespace dvx

int main() {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  for (const dvx::Test& t : dvx::tests) {
    dvx::checks_failed = 0;
    dvx::skip_reason.clear();
    dvx::note.clear();
    t.run();
    if (dvx::checks_failed != 0) {
      printf("FAIL %s\n", t.name);
      ++failed;
    } else if (!dvx::skip_reason.empty()) {
      printf("SKIP %s: %s\n", t.name, dvx::skip_reason.c_str());
      ++skipped;
    } else {
      printf("PASS %s%s%s%s\n", t.name, dvx::note.empty() ? "" : " (", dvx::note.c_str(),
             dvx::note.empty() ? "" : ")");
      ++passed;
    }
    fflush(stdout);
  }
  for (const dvx::test::ContractScenario& scenario : dvx::test::dos_contract()) {
    dvx::test::Problems problems;
    {
      dvx::Win32Place place;
      scenario.run(place, problems);
    }
    if (problems.empty()) {
      printf("PASS contract %s\n", scenario.name);
      ++passed;
    } else {
      printf("FAIL contract %s\n", scenario.name);
      for (const std::string& p : problems) printf("     %s\n", p.c_str());
      ++failed;
    }
    fflush(stdout);
  }
  printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
  return failed == 0 ? 0 : 1;
}
