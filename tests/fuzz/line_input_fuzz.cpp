// Line input over any init.dvx: the file is read as the tool reads it, a
// line while the data has not ended, and the lines must be the ones the line
// rules give, written out again below in a form of their own: the data ends
// at the first Ctrl-Z; a CR ends a line unless the byte before it in the line
// is an LF, and an LF straight after it goes with it; NUL bytes are dropped;
// whatever is left after the last line end is one more line. A line longer
// than the longest text a line may be (32,766 bytes) raises 5, one longer
// than the free text space 14, whichever limit is met first; and reading on
// after the end raises 62. Afterwards all the text space is free again.
//
// Byte 0 of the input sets the text space, 64 + 64 * byte bytes (255: 40,000,
// room for the longest line); the rest is init.dvx.
#include <stddef.h>
#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_dos.hpp"
#include "rt/channels.hpp"
#include "rt/errors.hpp"
#include "rt/line_input.hpp"
#include "rt/text.hpp"

namespace dvx::test {
namespace {

constexpr char cr = 0x0D, lf = 0x0A, ctrl_z = 0x1A;

// A line by the rules: its bytes, and how many bytes of the file it took
// (its ending CR included, the LF after that not), with where in those the
// stored bytes passed `limit`, if they did.
struct RuleLine {
  std::string bytes;
  size_t taken = 0;
  size_t over_limit_at = 0;  // 0: never
};

std::vector<RuleLine> lines_by_the_rules(const std::string& file, size_t limit) {
  const std::string data = file.substr(0, file.find(ctrl_z));
  std::vector<RuleLine> lines;
  size_t i = 0;
  while (i < data.size()) {
    RuleLine line;
    bool after_lf = false;
    while (i < data.size()) {
      char b = data[i++];
      ++line.taken;
      if (b == cr && !after_lf) {
        if (i < data.size() && data[i] == lf) ++i;
        break;
      }
      after_lf = b == lf;
      if (b != 0) line.bytes += b;
      if (line.bytes.size() > limit && line.over_limit_at == 0) line.over_limit_at = line.taken;
    }
    lines.push_back(line);
  }
  return lines;
}

[[noreturn]] void stop(const char* what, size_t line) {
  std::fprintf(stderr, "line_input_fuzz: %s (line %zu)\n", what, line);
  std::abort();
}

}  // namespace
}  // namespace dvx::test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dvx;
  using namespace dvx::test;
  if (size == 0) return 0;
  const uint32_t text_space = data[0] == 255 ? 40000u : 64u + 64u * data[0];
  const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);

  FakeDos dos;
  dos.redirect(true, true);
  dos.add_file("INIT.DVX", file);
  std::vector<std::string> got;
  uint32_t free_at_start = 0;
  bool ended_for_good = true;
  RunResult r = run_services(
      dos,
      [&] {
        free_at_start = text_space_unused();
        open_channel(Text::constant("init.dvx"), 1, no_record_length,
                     ChannelMode::sequential_input);
        Text line;
        while (at_end_of_data(1) == 0) {
          read_line(1, line);
          got.emplace_back(reinterpret_cast<const char*>(line.bytes()),
                           static_cast<size_t>(line.length()));
          // so that every line finds the whole space free
          line = Text();
        }
        ended_for_good = at_end_of_data(1) != 0;
        read_line(1, line);
      },
      text_space);

  // With every line given back, a line has the whole free space to fill.
  const size_t limit = free_at_start < 32766u ? free_at_start : 32766u;
  const int limit_error =
      free_at_start >= 32766u ? error::illegal_function_call : error::out_of_string_space;
  const std::vector<RuleLine> want = lines_by_the_rules(file, limit);
  // A line fails where it first passes a limit: its stored bytes, or the
  // bytes of the file it may take (error 5).
  const size_t taken_limit = static_cast<size_t>(max_line_bytes_read);
  size_t fit = 0;
  int status = error::input_past_end;
  for (; fit < want.size(); ++fit) {
    const RuleLine& w = want[fit];
    const bool too_many_taken = w.taken > taken_limit;
    if (w.over_limit_at != 0 && (!too_many_taken || w.over_limit_at <= taken_limit)) {
      status = limit_error;
      break;
    }
    if (too_many_taken) {
      status = error::illegal_function_call;
      break;
    }
  }

  if (r.status != status) stop(("status " + std::to_string(r.status)).c_str(), got.size());
  if (got.size() != fit) stop("a different number of lines", got.size());
  for (size_t i = 0; i < fit; ++i) {
    if (got[i] != want[i].bytes) stop("a line differs", i);
  }
  if (!ended_for_good) stop("the end of the data did not last", got.size());
  if (text_space_unused() != free_at_start) stop("text space left taken", got.size());
  return 0;
}
