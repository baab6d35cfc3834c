// The check of users.dvx (-c) where another program changes the file under
// it: the statuses of the run, and no summary of a file that was not one.
#include "run/user_check.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fake_dos.hpp"
#include "mailbox_files.hpp"
#include "run/steps.hpp"
#include "run_checks.hpp"
#include "test_helpers.hpp"

namespace dvx::test {
namespace {

std::string users(int n) {
  std::string all;
  for (int i = 0; i < n; ++i) all += user_record("Q1A" + std::to_string(100 + i), "Q1BOX");
  return all;
}

struct ChangeCase {
  size_t length;  // users.dvx's length from the second read on
  uint16_t step;  // where the check ends
};

// Cut short under the check, 62 at the read of the first record it lacks;
// grown or written anew at the same length, 62 once the last record is
// read. Each record is one read here; nothing is printed before the report.
TEST(CheckUnderChange, EndsWith62AndShowsNoSummary) {
  for (const ChangeCase& c : {ChangeCase{2 * 512, step::read_user_to_check},
                              ChangeCase{9 * 512, step::check_users_unchanged_in_check},
                              ChangeCase{5 * 512, step::check_users_unchanged_in_check}}) {
    SCOPED_TRACE(c.length);
    FakeDos dos;
    dos.redirect(false, true);
    dos.set_command_tail("--check\r");
    dos.add_file("USERS.DVX", users(5));
    dos.add_file("DVXKU.IMP", "old");
    dos.resize_at_read(2, "USERS.DVX", c.length);
    ToolRun run = run_tool(dos);
    EXPECT_EQ(run.result.status, 62);
    EXPECT_EQ(run.result.console, report("Eingabe nach Dateiende", c.step));
    RunContext context;
    context.old_import = "old";
    context.check = true;
    for (const std::string& p : run_problems(dos, run, context)) ADD_FAILURE() << p;
    EXPECT_TRUE(dos.calls("create ").empty());
    EXPECT_TRUE(dos.calls("write ").empty());
  }
}

// The check creates no file, but a run started after it in the same
// process (a test's, a fuzzer's) creates dvxku.imp as ever.
TEST(CheckUnderChange, LeavesALaterRunFreeToCreate) {
  FakeDos check;
  check.set_command_tail("-c\r");
  EXPECT_EQ(run_tool(check).result.status, 53);
  FakeDos dos;
  dos.redirect(false, true);
  dos.set_command_tail("q1box\r");
  dos.add_file("USERS.DVX", users(1));
  ToolRun run = run_tool(dos);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(dos.file_text("DVXKU.IMP"), import_line("Q1A100", "Q1BOX"));
}

}  // namespace
}  // namespace dvx::test
