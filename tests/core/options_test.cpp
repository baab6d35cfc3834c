// The command tail read into what the run needs: which request it makes,
// the word of a usage error as it was typed, the address of a run in upper
// case; and the step a failure there names.
#include "run/options.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fake_dos.hpp"
#include "rt/services.hpp"
#include "run/steps.hpp"
#include "test_helpers.hpp"

namespace dvx::test {
namespace {

struct OptionsCase {
  std::string tail;  // as DOS keeps it, CR included
  Request request;
  std::string word;     // of a usage error
  std::string address;  // of a run
  bool dry_run = false;
};

std::ostream& operator<<(std::ostream& os, const OptionsCase& c) {
  return os << c.tail;
}

class ReadOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ReadOptions, TellsTheRequestFromTheFirstWord) {
  const OptionsCase& c = GetParam();
  FakeDos dos;
  dos.set_command_tail(c.tail);
  Request request = Request::run;
  std::string word, address;
  bool dry_run = false;
  RunResult r = run_services(dos, [&] {
    const Options options = read_options();
    request = options.request;
    dry_run = options.dry_run;
    word = str(options.word);
    address = str(options.address);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(request, c.request);
  EXPECT_EQ(word, c.word);
  EXPECT_EQ(address, c.address);
  EXPECT_EQ(dry_run, c.dry_run);
  EXPECT_EQ(dos.calls("command_tail").size(), 1u) << "the tail is read once";
}

INSTANTIATE_TEST_SUITE_P(
    Tails, ReadOptions,
    ::testing::Values(OptionsCase{"\r", Request::run, "", ""},
                      OptionsCase{" q1box.#nrw\r", Request::run, "", "Q1BOX.#NRW"},
                      OptionsCase{"all\r", Request::run, "", "ALL"},
                      OptionsCase{"q1box -h\r", Request::run, "", "Q1BOX -H"},
                      OptionsCase{".q1box\r", Request::run, "", ".Q1BOX"},
                      OptionsCase{"-n\r", Request::run, "", "", true},
                      OptionsCase{"-N   q1box\r", Request::run, "", "Q1BOX", true},
                      OptionsCase{"/n all\r", Request::run, "", "ALL", true},
                      OptionsCase{"--Dry-Run --help\r", Request::help, "", "", true},
                      OptionsCase{"-n -n q1box\r", Request::usage_error, "-n", "", true},
                      OptionsCase{"q1box -n\r", Request::run, "", "Q1BOX -N"},
                      OptionsCase{"-h\r", Request::help, "", ""},
                      OptionsCase{"--Help q1box\r", Request::help, "", ""},
                      OptionsCase{"/?\r", Request::help, "", ""},
                      OptionsCase{"/h\r", Request::help, "", ""},
                      OptionsCase{"-v\r", Request::version, "", ""},
                      OptionsCase{"--VERSION\r", Request::version, "", ""},
                      OptionsCase{"-c\r", Request::check, "", ""},
                      OptionsCase{"--Check q1box\r", Request::check, "", ""},
                      OptionsCase{"/c\r", Request::check, "", ""},
                      OptionsCase{"-n /C\r", Request::check, "", "", true},
                      OptionsCase{"--checks\r", Request::usage_error, "--checks", ""},
                      OptionsCase{"-Quiet Q1BOX\r", Request::usage_error, "-Quiet", ""},
                      OptionsCase{"/\r", Request::usage_error, "/", ""},
                      OptionsCase{"--helpme\r", Request::usage_error, "--helpme", ""},
                      // Only a blank ends the first word; control bytes are part of it.
                      OptionsCase{"-h\tq1box\r", Request::usage_error, "-h\tq1box", ""},
                      OptionsCase{"-v\x1b[2J q1box\r", Request::usage_error, "-v\x1b[2J", ""},
                      OptionsCase{"/?\x01\r", Request::usage_error, "/?\x01", ""}));

// Without text space for the tail, error 14 at the step of the options,
// before anything else is asked of the run.
TEST(ReadOptions, NoRoomForTheTailIs14AtTheOptionsStep) {
  FakeDos dos;
  dos.set_command_tail("q1box\r");
  RunResult r = run_services(
      dos, [] { (void)read_options(); }, 0);
  EXPECT_EQ(r.status, 14);
  ASSERT_EQ(dos.reported.size(), 1u);
  EXPECT_EQ(dos.reported[0].step, step::read_options);
}

}  // namespace
}  // namespace dvx::test
