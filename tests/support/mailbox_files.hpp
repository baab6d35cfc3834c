// The two file formats the tests write and read, each defined once for the
// C++ tests: a record of users.dvx as the tool reads it, and a line of
// dvxku.imp as it writes one. (tests/helpers/users.py and expected.py say
// the same for the Python tests.) Needs no test framework.
#pragma once

#include <stddef.h>

#include <string>

namespace dvx::test {

// A record of users.dvx: 512 bytes, the call sign in the 7 bytes from 0,
// the home mailbox in the 7 bytes from 22, each NUL-padded (a home of NULs
// only: the user has none). The tool reads nothing else of it.
inline constexpr size_t user_record_bytes = 512;
inline constexpr size_t call_offset = 0;
inline constexpr size_t home_offset = 22;
inline constexpr size_t field_width = 7;

// A record with that call sign and home (each at most field_width bytes);
// `unread` fills a few bytes the tool never reads, which must not matter.
inline std::string user_record(const std::string& call, const std::string& home,
                               bool unread = false) {
  std::string r(user_record_bytes, '\0');
  r.replace(call_offset, call.size(), call);
  r.replace(home_offset, home.size(), home);
  if (unread) {
    for (size_t i : {7u, 29u, 47u, 68u, 72u, 128u, 136u, 300u}) r[i] = 'x';
  }
  return r;
}

// A line of dvxku.imp: "setuser CALL forward HOME" and CR LF, the call and
// the home as trimming leaves them (1 to 6 bytes each).
inline constexpr char import_line_start[] = "setuser ";
inline constexpr char import_line_middle[] = " forward ";
inline constexpr char line_end[] = "\r\n";
inline constexpr size_t import_line_fixed =
    sizeof import_line_start - 1 + sizeof import_line_middle - 1 + sizeof line_end - 1;

inline std::string import_line(const std::string& call, const std::string& home) {
  return import_line_start + call + import_line_middle + home + line_end;
}

}  // namespace dvx::test
