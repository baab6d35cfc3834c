// The whole run on the in-memory DOS, over any command tail, init.dvx,
// users.dvx and old dvxku.imp, with at most one DOS call failing. After each
// run the checks every run must pass (run_checks.hpp) are made; a broken one
// stops the fuzzer.
//
// One input holds the whole mailbox:
//
//   byte 0   bits 0-1  DOS version: 5.00, 3.30, 2.10, 2.00
//            bit 2     users.dvx read-only
//            bit 3     init.dvx present      bit 4  users.dvx present
//            bit 5     dvxku.imp present     bit 6  interactive console
//            bit 7     small text space
//   byte 1   the fault (fault_of below); 0 for none
//   byte 2   the call it meets: the n-th file call, or the n-th write with
//            bytes for a short write
//   byte 3   small text space: 256 + 64 * this byte; bytes stored by a
//            short write: 2 * this byte
//   then     command tail, init.dvx, users.dvx and dvxku.imp, each ended by
//            the separator below (the last one by the end of the input)
//
// tests/fuzz/make_corpus.py writes the end-to-end cases in this form.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_dos.hpp"
#include "run_checks.hpp"

namespace dvx::test {
namespace {

constexpr std::string_view separator = "\x1e\x1e\x1e\x1e";

// The tail's first two words, in upper case, as the options are read.
std::vector<std::string> first_words(const std::string& tail) {
  std::vector<std::string> words;
  // The tail ends at its CR or at a NUL byte, a word at a blank.
  const std::string ends(" \r\0", 3);
  size_t at = 0;
  while (words.size() < 2) {
    const size_t start = tail.find_first_not_of(' ', at);
    if (start == std::string::npos || tail[start] == '\r' || tail[start] == '\0') break;
    const size_t end = std::min(tail.find_first_of(ends, start), tail.size());
    std::string word = tail.substr(start, end - start);
    for (char& c : word) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    words.push_back(word);
    if (end >= tail.size() || tail[end] != ' ') break;
    at = end;
  }
  return words;
}

bool is_dry_run_word(const std::string& word) {
  return word == "-N" || word == "--DRY-RUN" || word == "/N";
}

// Whether the tail's first word is the dry run's option, in any letter case.
bool asks_for_dry_run(const std::string& tail) {
  const std::vector<std::string> words = first_words(tail);
  return !words.empty() && is_dry_run_word(words[0]);
}

// Whether it asks for the check, first or after the dry run's option.
bool asks_for_check(const std::string& tail) {
  const std::vector<std::string> words = first_words(tail);
  size_t i = !words.empty() && is_dry_run_word(words[0]) ? 1 : 0;
  return i < words.size() && (words[i] == "-C" || words[i] == "--CHECK" || words[i] == "/C");
}

struct Fault {
  const char* name;
  int dos_error;  // 0 for a critical error or a short write
  uint8_t extended;
  int critical_code;  // -1 for none
  bool character_device;
  bool short_write;
};

constexpr Fault faults[] = {
    {"none", 0, 0, -1, false, false},
    {"DOS error 2", dos_error::file_not_found, 0, -1, false, false},
    {"DOS error 3", dos_error::path_not_found, 0, -1, false, false},
    {"DOS error 4", dos_error::too_many_open_files, 0, -1, false, false},
    {"DOS error 5", dos_error::access_denied, 0, -1, false, false},
    {"sharing violation", dos_error::access_denied, dos_error::sharing_violation, -1, false, false},
    {"lock violation", dos_error::access_denied, dos_error::lock_violation, -1, false, false},
    {"directory full", dos_error::access_denied, dos_error::cannot_make_directory_entry, -1, false,
     false},
    {"short write", 0, 0, -1, false, true},
    {"write-protected", 0, 0, critical_code::write_protected, false, false},
    {"disk not ready", 0, 0, critical_code::not_ready, false, false},
    {"device not ready", 0, 0, critical_code::not_ready, true, false},
    {"unknown unit", 0, 0, critical_code::unknown_unit, false, false},
    {"out of paper", 0, 0, critical_code::out_of_paper, true, false},
    {"write fault", 0, 0, critical_code::write_fault, false, false},
    {"unknown media", 0, 0, critical_code::unknown_media, false, false},
    {"general failure", 0, 0, critical_code::general_failure, false, false},
};
constexpr size_t fault_count = sizeof faults / sizeof faults[0];

const Fault& fault_of(uint8_t byte) {
  return faults[byte % fault_count];
}

struct Mailbox {
  uint8_t flags = 0;
  uint8_t fault = 0;
  uint8_t call = 0;
  uint8_t size = 0;
  std::string sections[4];  // tail, init.dvx, users.dvx, dvxku.imp
};

Mailbox split(const uint8_t* data, size_t size) {
  Mailbox m;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  uint8_t header[4] = {};
  for (size_t i = 0; i < 4 && i < in.size(); ++i) header[i] = static_cast<uint8_t>(in[i]);
  m.flags = header[0];
  m.fault = header[1];
  m.call = header[2];
  m.size = header[3];
  in.remove_prefix(in.size() < 4 ? in.size() : 4);
  for (std::string& section : m.sections) {
    size_t end = in.find(separator);
    section = std::string(in.substr(0, end));
    in.remove_prefix(end == std::string_view::npos ? in.size() : end + separator.size());
  }
  return m;
}

[[noreturn]] void stop(const Mailbox& m, const std::vector<std::string>& problems,
                       const std::string& console) {
  std::fprintf(stderr, "run_update_fuzz: flags %02x, fault %s at %d\n", m.flags,
               fault_of(m.fault).name, m.call);
  for (const std::string& p : problems) std::fprintf(stderr, "  %s\n", p.c_str());
  std::fprintf(stderr, "  console (%zu bytes) ends: ", console.size());
  std::string end = console.substr(console.size() < 200 ? 0 : console.size() - 200);
  for (unsigned char c : end) {
    if (c >= 0x20 && c < 0x7f) {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c);
    }
  }
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace
}  // namespace dvx::test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dvx;
  using namespace dvx::test;
  const Mailbox m = split(data, size);
  constexpr DosVersion versions[] = {{5, 0}, {3, 30}, {2, 10}, {2, 0}};

  FakeDos dos;
  dos.reported_version = versions[m.flags & 3];
  dos.set_command_tail(m.sections[0]);
  if ((m.flags & 0x08) != 0) dos.add_file("INIT.DVX", m.sections[1]);
  if ((m.flags & 0x10) != 0) dos.add_file("USERS.DVX", m.sections[2], (m.flags & 0x04) != 0);
  std::optional<std::string> old_import;
  if ((m.flags & 0x20) != 0) {
    old_import = m.sections[3];
    dos.add_file(import_name, m.sections[3]);
  }
  if ((m.flags & 0x40) == 0) dos.redirect(true, true);

  const Fault& f = fault_of(m.fault);
  if (m.call != 0) {
    if (f.short_write) {
      dos.short_write(m.call, static_cast<uint16_t>(2 * m.size));
    } else if (f.critical_code >= 0) {
      CriticalError e;
      e.code = static_cast<uint8_t>(f.critical_code);
      e.character_device = f.character_device;
      dos.critical_on_call(Call::any, m.call, e);
    } else if (f.dos_error != 0) {
      dos.fail_call(Call::any, m.call, static_cast<uint8_t>(f.dos_error), f.extended);
    }
  }
  const uint32_t text_space = (m.flags & 0x80) != 0 ? 256u + 64u * m.size : 64u * 1024u;

  ToolRun run = run_tool(dos, text_space);

  // Only a handle whose close DOS refused may stay open.
  RunContext context;
  context.old_import = old_import;
  context.dry_run = asks_for_dry_run(m.sections[0]);
  context.check = asks_for_check(m.sections[0]);
  context.partial_line_anywhere = f.short_write && m.call != 0;
  int n = 0;
  for (const std::string& e : dos.log) {
    bool file_call = false;
    for (const char* p : {"open ", "create ", "close ", "read ", "write ", "seek "}) {
      if (e.rfind(p, 0) == 0) file_call = true;
    }
    if (file_call && ++n == m.call && e.rfind("close ", 0) == 0 && !f.short_write &&
        (f.dos_error != 0 || f.critical_code >= 0)) {
      context.handles_left = 1;
    }
  }
  std::vector<std::string> problems = run_problems(dos, run, context);
  const std::string console = run.result.console;
  if (run.free_at_start) {
    for (int channel : channels_left_open()) {
      problems.push_back("channel " + std::to_string(channel) + " left open");
    }
  }
  if (!problems.empty()) stop(m, problems, console);
  return 0;
}
