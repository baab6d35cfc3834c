// The user scan's progress line on the console: the bytes a user of the
// mailbox sees for each selected record.
#include "run/user_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "fake_dos.hpp"
#include "run/run_channels.hpp"
#include "test_helpers.hpp"

namespace dvx::test {
namespace {

struct ProgressCase {
  Number index;
  Number record_count;
  std::string_view bytes;
};

std::ostream& operator<<(std::ostream& os, const ProgressCase& c) {
  return os << c.index << " of " << c.record_count;
}

class ProgressLine : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressLine, OnTheConsole) {
  const ProgressCase& c = GetParam();
  FakeDos dos;
  RunResult r = run_services(dos, [&] {
    open("cons:", console_channel, output);
    print_progress(c.index, c.record_count);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console, c.bytes);
}

// Written out byte by byte: the blanks around the numbers are the point.
constexpr char index_5_of_100[] =
    "\x20\x55\x73\x65\x72\x2D\x45\x69\x6E\x74\x72\x61\x67\x20\x20\x35\x20\x2F\x20\x31\x30\x30"
    "\x20\x20\x20\x20\x20\x0D\x0A";
static_assert(sizeof index_5_of_100 - 1 == 29);
// A users.dvx whose length is not a whole number of records.
constexpr char index_1_of_1_953125[] =
    "\x20\x55\x73\x65\x72\x2D\x45\x69\x6E\x74\x72\x61\x67\x20\x20\x31\x20\x2F\x20\x31\x2E\x39"
    "\x35\x33\x31\x32\x35\x20\x20\x20\x20\x20\x0D\x0A";
static_assert(sizeof index_1_of_1_953125 - 1 == 34);

INSTANTIATE_TEST_SUITE_P(Lines, ProgressLine,
                         ::testing::Values(ProgressCase{5, 100, index_5_of_100},
                                           ProgressCase{1, 1.953125f, index_1_of_1_953125}));

}  // namespace
}  // namespace dvx::test
