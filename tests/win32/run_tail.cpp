// dvxku_runtail.exe TAIL-FILE PROGRAM: runs PROGRAM with the command tail
// held in TAIL-FILE, byte for byte, and ends with its exit status.
//
// Wine builds a program's command line from the words it is started with
// and quotes every word that holds a blank, a tab or a quote, and every
// empty one; the Wine launcher needs the tool to see the words joined by
// single blanks instead, exactly as the native build forms its tail. A
// process started by another Windows process gets its command line as
// given, so this loader starts the tool itself: the program's name in
// quotes, a blank, then the tail. Standard input and output are handed on,
// so a redirection of the loader holds for the tool.
#include <windows.h>

#include <string>

namespace {

int complain(const char* what) {
  DWORD error = GetLastError();
  std::string text =
      std::string("dvxku_runtail: ") + what + " (error " + std::to_string(error) + ")\r\n";
  DWORD n = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &n,
            nullptr);
  return 125;
}

bool read_whole(const char* path, std::string& bytes) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char block[4096];
  DWORD n = 0;
  bool ok = true;
  while ((ok = ReadFile(h, block, sizeof block, &n, nullptr) != 0) && n != 0) {
    bytes.append(block, n);
  }
  CloseHandle(h);
  return ok;
}

HANDLE inheritable(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h != nullptr && h != INVALID_HANDLE_VALUE) {
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return complain("usage: dvxku_runtail TAIL-FILE PROGRAM");
  std::string tail;
  if (!read_whole(argv[1], tail)) return complain("cannot read the tail file");
  std::string line = std::string("\"") + argv[2] + "\"";
  if (!tail.empty()) line += " " + tail;

  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = inheritable(STD_INPUT_HANDLE);
  start.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
  start.hStdError = inheritable(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(argv[2], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &process)) {
    return complain("cannot start the program");
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
