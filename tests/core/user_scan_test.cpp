// The user scan's progress line on the console: the bytes a user of the
// mailbox sees for each selected record.
#include "run/user_scan.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <string_view>

#include "fake_dos.hpp"
#include "mailbox_files.hpp"
#include "run/run_channels.hpp"
#include "run/steps.hpp"
#include "run_checks.hpp"
#include "test_helpers.hpp"

namespace dvx::test {
namespace {

struct ProgressCase {
  int32_t index;
  Number record_count;
  std::string_view bytes;
};

std::ostream& operator<<(std::ostream& os, const ProgressCase& c) {
  return os << c.index << " of " << std::bit_cast<float>(bits_of(c.record_count));
}

class ProgressLine : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressLine, OnTheConsole) {
  const ProgressCase& c = GetParam();
  FakeDos dos;
  RunResult r = run_services(dos, [&] {
    open("cons:", console_channel, output);
    dvx::ProgressLine line(c.record_count);
    line.show(c.index);
    line.print(channel_of(console_channel));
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

// The index shown is the printed form of the record number (its sign
// position and body, as PRINT gives it), for every number a users.dvx of
// up to 2^31 bytes can hold and one past them: counted up one at a time,
// and reached in steps, as the records between two selected ones are
// passed over, across every carry into a longer number.
TEST(ProgressLineIndex, IsThePrintedFormOfEveryRecordNumber) {
  for (int32_t step : {1, 7, 999, 99999}) {
    SCOPED_TRACE(step);
    dvx::ProgressLine line(100);
    int differences = 0;
    for (int32_t i = 1; i <= (1 << 22) + 1; i += step) {
      line.show(i);
      char out[max_number_text];
      const std::string printed(out, static_cast<size_t>(format_number(to_number(i), out)));
      const std::string shown = " " + str(line.index_digits());
      if (shown != printed && ++differences <= 5) {
        ADD_FAILURE() << i << ": \"" << shown << "\" against \"" << printed << "\"";
      }
    }
    EXPECT_EQ(differences, 0);
  }
}

// ---------------------------------------------------------------------------
// users.dvx changing under the run

std::string users(int n) {
  std::string all;
  for (int i = 0; i < n; ++i) all += user_record("Q1A" + std::to_string(100 + i), "Q1BOX");
  return all;
}

std::string banner_and_announcement(const std::string& address) {
  return "Dravix-Mailbox Kelbor-Updater V1.0 von " DVXKU_AUTHOR_ADDRESS "\r\n\r\nUsing mycall " +
         address + ".\r\n\r\n";
}

std::string progress(int index, int count) {
  return " User-Eintrag  " + std::to_string(index) + " / " + std::to_string(count) + "     \r\n";
}

// Cut under the run: a record that comes back short of what the file held
// when its length was taken ends the run with 62 at the read, never with
// zeros read as empty records and status 0. Each record is one read here.
// The last record counts as much as any (a cut in or before it).
TEST(ChangingUsers, AFileCutUnderTheRunIsReportedAtTheFirstRecordItLacks) {
  for (size_t cut : {size_t{4 * 512}, size_t{4 * 512 + 100}, size_t{0}, size_t{9 * 512},
                     size_t{9 * 512 + 100}}) {
    SCOPED_TRACE(cut);
    FakeDos dos;
    dos.redirect(false, true);
    dos.set_command_tail("q1box\r");
    dos.add_file("USERS.DVX", users(10));
    dos.resize_at_read(3, "USERS.DVX", cut);
    ToolRun run = run_tool(dos);
    std::string expected = banner_and_announcement("Q1BOX");
    const int whole = cut < 2 * 512 ? 2 : static_cast<int>(cut / 512);
    for (int i = 1; i <= whole; ++i) expected += progress(i, 10);
    expected += report("Eingabe nach Dateiende", step::read_user);
    EXPECT_EQ(run.result.console, expected);
    EXPECT_EQ(run.result.status, 62);
    std::string lines;
    for (int i = 0; i < whole; ++i) {
      lines += import_line("Q1A" + std::to_string(100 + i), "Q1BOX");
    }
    EXPECT_EQ(dos.file_text("DVXKU.IMP"), lines);
    for (const std::string& p : run_problems(dos, run)) ADD_FAILURE() << p;
  }
}

// Another program that writes users.dvx under the run (it grows, or is
// rewritten in place at the same length) leaves an import that may mix two
// versions: the run reads to the first length, then reports 62 at the
// check after the last record, never status 0.
TEST(ChangingUsers, AFileWrittenUnderTheRunIsReadToItsFirstLengthThenReported) {
  for (size_t length : {size_t{9 * 512}, size_t{5 * 512}}) {
    SCOPED_TRACE(length);
    FakeDos dos;
    dos.redirect(false, true);
    dos.set_command_tail("q1box\r");
    dos.add_file("USERS.DVX", users(5));
    dos.resize_at_read(2, "USERS.DVX", length);
    ToolRun run = run_tool(dos);
    EXPECT_EQ(run.result.status, 62);
    std::string expected = banner_and_announcement("Q1BOX");
    for (int i = 1; i <= 5; ++i) expected += progress(i, 5);
    EXPECT_EQ(run.result.console,
              expected + report("Eingabe nach Dateiende", step::check_users_unchanged));
    std::string lines;
    for (int i = 0; i < 5; ++i) lines += import_line("Q1A" + std::to_string(100 + i), "Q1BOX");
    EXPECT_EQ(dos.file_text("DVXKU.IMP"), lines);
  }
}

// A record of zero bytes (what a file cut under a mapped window shows until
// the fault is reported) selects nobody and adds nothing, whatever the
// address: the report that follows comes after the same lines as on a read
// that meets the cut at once.
TEST(ChangingUsers, ZeroRecordsSelectNobodyAndPrintNothing) {
  const std::string zeros(5 * 512, '\0');
  const std::string file =
      users(2) + zeros + user_record("Q1ZZZ", "Q2BOX") + user_record("Q1YYY", "Q1BOX");
  struct Case {
    const char* tail;
    const char* init;
    std::string address;
    std::string lines;  // the progress lines
    int users;
  };
  const Case cases[] = {
      {"q1box\r", nullptr, "Q1BOX", progress(1, 9) + progress(2, 9) + progress(9, 9), 3},
      {"all\r", nullptr, "ALL", "", 4},
      // init.dvx without a BOXADDRESS line: the address is empty
      {"\r", "CALLSIGN Q1BOX\r\n", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    FakeDos dos;
    dos.redirect(false, true);
    dos.set_command_tail(c.tail);
    if (c.init != nullptr) dos.add_file("INIT.DVX", c.init);
    dos.add_file("USERS.DVX", file);
    ToolRun run = run_tool(dos);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.console, banner_and_announcement(c.address) + c.lines + "\r\n " +
                                      std::to_string(c.users) + " Users in " + c.address + "\r\n");
    const std::string imported = dos.file_text("DVXKU.IMP");
    size_t lines = 0;
    for (char ch : imported) lines += ch == '\n' ? 1 : 0;
    EXPECT_EQ(lines, static_cast<size_t>(c.users)) << "no line for a zero record";
  }
}

}  // namespace
}  // namespace dvx::test
