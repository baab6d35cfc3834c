// The frame of the process: start-up and its failure, the failure report,
// the end of the process with its key prompt, and critical errors.
#include "rt/services.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_dos.hpp"
#include "rt/channels.hpp"
#include "run/steps.hpp"
#include "test_helpers.hpp"

namespace dvx::test {
namespace {

// The text is in the DOS code page, where 0x94 is the o umlaut. With both line ends it is 45 bytes
// long, the length the start-up failure test expects in its console call.
const std::string startup_report = "\r\nDOS 2.10 oder h\x94here Version erforderlich\r\n";
// The literal is split after \x81 because a hex escape takes in all the hex digits that follow,
// and the c of the next part is one. The screen gets these 42 bytes in two pieces: 40 before the
// key is awaited, and the closing line end after it.
const std::string prompt =
    "\r\nBeliebige Taste zum Fortsetzen dr\x81"
    "cken\r\n";

// ---------------------------------------------------------------------------
// Start and normal end

TEST(Start, TheStepsInOrderAndTheNormalEnd) {
  FakeDos dos;
  Calls at_body;
  // The copy of the log taken inside the body marks where start-up ends; what the log holds beyond
  // that length belongs to the shutdown.
  RunResult r = run_services(dos, [&] { at_body = dos.log; });
  EXPECT_EQ(r.status, 0);
  // The version is asked before anything is taken over, so a DOS that is too old can be turned
  // away with nothing to undo. Handle 1 is the standard output and handle 0 the standard input;
  // their device words decide later whether a key is awaited.
  EXPECT_EQ(at_body, (Calls{"version", "take_critical", "device_info 1", "device_info 0",
                            "get_break", "set_break 0"}));
  // the normal end writes nothing and awaits no key, even on a console
  EXPECT_EQ(Calls(dos.log.begin() + static_cast<long>(at_body.size()), dos.log.end()),
            (Calls{"set_break 1", "give_back_critical", "end 0"}));
  EXPECT_EQ(r.console, "");
  EXPECT_TRUE(dos.reported.empty());
}

struct VersionCase {
  DosVersion version;
  bool fails;
};

class Version : public ::testing::TestWithParam<VersionCase> {};

// A failed version check ends the process before the body runs, with status 1 and without the
// module and address of an ordinary failure report.
TEST_P(Version, BelowTwoTenIsTheStartUpFailure) {
  FakeDos dos;
  dos.reported_version = GetParam().version;
  bool ran = false;
  RunResult r = run_services(dos, [&] { ran = true; });
  if (GetParam().fails) {
    EXPECT_FALSE(ran);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console, startup_report);
    // nothing is taken over, so nothing is given back; no prompt either
    EXPECT_EQ(dos.log, (Calls{"version", "console 45", "end 1"}));
    EXPECT_TRUE(dos.break_on);
    // no error number and no step: nothing for the platform's failure line
    EXPECT_TRUE(dos.reported.empty());
  } else {
    EXPECT_TRUE(ran);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, "");
  }
}

// The minor version counts as a number of hundredths, so {2, 9} is 2.09 and lies below {2, 10}.
// {3, 0} must pass although its minor part is below 10: the major version decides first.
INSTANTIATE_TEST_SUITE_P(Cases, Version,
                         ::testing::Values(VersionCase{{1, 25}, true}, VersionCase{{2, 0}, true},
                                           VersionCase{{2, 9}, true}, VersionCase{{2, 10}, false},
                                           VersionCase{{2, 11}, false}, VersionCase{{3, 0}, false},
                                           VersionCase{{3, 30}, false}, VersionCase{{5, 0}, false},
                                           VersionCase{{7, 10}, false}));

// Four runs: break checking found on or off, and the body ending normally or by error 53. The
// setting has to come back in all four, since it would otherwise stay changed for whatever runs
// after the tool.
TEST(Break, TheSettingFoundIsTheSettingLeft) {
  for (bool before : {true, false}) {
    for (bool fail : {false, true}) {
      SCOPED_TRACE(std::to_string(before) + std::to_string(fail));
      FakeDos dos;
      dos.break_on = before;
      // Starts as true, so the check for false below also shows that the body ran and stored what
      // it saw.
      bool during = true;
      RunResult r = run_services(dos, [&] {
        during = dos.break_on;
        if (fail) raise_error(53);
      });
      EXPECT_EQ(r.status, fail ? 53 : 0);
      EXPECT_FALSE(during) << "break checking is off while the tool runs";
      EXPECT_EQ(dos.break_on, before);
      EXPECT_EQ(dos.calls("set_break"),
                (Calls{"set_break 0", before ? "set_break 1" : "set_break 0"}));
      // The critical error handler is given back exactly once, also when an error cuts the body
      // short.
      EXPECT_EQ(dos.calls("give_back_critical").size(), 1u);
    }
  }
}

// ---------------------------------------------------------------------------
// Redirection: the key prompt only on an interactive console

struct RedirectionCase {
  // Device information words as DOS returns them for a handle: bit 7 (0x80) marks a device rather
  // than a file, bit 0 the console input and bit 1 the console output.
  uint16_t output_info;
  uint16_t input_info;
  bool interactive;
};

class Redirection : public ::testing::TestWithParam<RedirectionCase> {};

// A failure is raised because the normal end shows no prompt in either case. The report itself
// must not depend on redirection; what varies is the prompt and the wait for a key.
TEST_P(Redirection, DeviceInformationDecides) {
  FakeDos dos;
  dos.output_info = GetParam().output_info;
  dos.input_info = GetParam().input_info;
  RunResult r = run_services(dos, [] { raise_error(53); });
  EXPECT_EQ(r.status, 53);
  const std::string base = report("Datei nicht gefunden");
  EXPECT_EQ(r.console, GetParam().interactive ? base + prompt : base);
  EXPECT_EQ(dos.calls("wait_for_key").size(), GetParam().interactive ? 1u : 0u);
}

// Both words must have 0x80 and at least one of the bits 0x03. 0x80D3 has them all; 0x0003 lacks
// 0x80 and 0x00C0 lacks the low bits, and one such word on either side is enough to leave out the
// prompt.
INSTANTIATE_TEST_SUITE_P(
    Bits, Redirection,
    ::testing::Values(RedirectionCase{0x0082, 0x0081, true},   // the console both ways
                      RedirectionCase{0x80D3, 0x80D3, true},   // DOS's usual word for CON
                      RedirectionCase{0x0081, 0x0082, true},   // either console bit will do
                      RedirectionCase{0x0000, 0x0081, false},  // output to a file
                      RedirectionCase{0x0082, 0x0000, false},  // input from a file
                      RedirectionCase{0x0003, 0x0081, false},  // console bits, but not a device
                      RedirectionCase{0x0082, 0x0003, false},
                      RedirectionCase{0x0080, 0x0081,
                                      false},  // a device that is not the console (NUL)
                      RedirectionCase{0x0082, 0x00C0, false}));

// ---------------------------------------------------------------------------
// The failure report and the end after a failure

struct ReportCase {
  uint16_t step;
  uint8_t error;
  std::string bytes;
};

std::ostream& operator<<(std::ostream& os, const ReportCase& c) {
  return os << int{c.error} << " at " << hex4(c.step);
}

class ReportBytes : public ::testing::TestWithParam<ReportCase> {};

// Spelled out byte by byte, not built with report(): these rows pin the form
// that report() and the runtime share.
TEST_P(ReportBytes, LineEndTextModuleAndAddress) {
  const ReportCase& c = GetParam();
  FakeDos dos;
  dos.redirect(false, true);
  RunResult r = run_services(dos, [&] {
    mark_step(c.step);
    raise_error(c.error);
  });
  EXPECT_EQ(r.status, c.error);
  EXPECT_EQ(r.console, c.bytes);
  // told to the platform once, after the report's last byte
  ASSERT_EQ(dos.reported.size(), 1u);
  EXPECT_EQ(dos.reported[0].number, c.error);
  EXPECT_EQ(dos.reported[0].step, c.step);
  EXPECT_EQ(dos.reported[0].console_bytes, c.bytes.size());
  // nothing between the bytes: no channel is opened for them
  EXPECT_EQ(dos.calls("console"), Calls{"console " + std::to_string(c.bytes.size())});
}

// Places are padded to four digits, as 0x00A0 gives 00A0, and no_step prints as 0000. In the third
// row the literal is split after \x9A because the b that follows would be read as another hex
// digit.
INSTANTIATE_TEST_SUITE_P(
    Places, ReportBytes,
    ::testing::Values(
        ReportCase{0x0123, 53,
                   "\r\nDatei nicht gefunden in Modul DVXKU    an Adresse 1000:0123\r\n"},
        ReportCase{
            0xBEEF, 5,
            "\r\nUnzul\x84ssiger Funktionsaufruf in Modul DVXKU    an Adresse 1000:BEEF\r\n"},
        ReportCase{0x00A0, 6,
                   "\r\n\x9A"
                   "berlauf in Modul DVXKU    an Adresse 1000:00A0\r\n"},
        // a number without a text keeps the frame of the report
        ReportCase{no_step, 1, "\r\n in Modul DVXKU    an Adresse 1000:0000\r\n"}));

struct ShutDownCase {
  const char* what;
  bool redirected;
  // after the report
  Calls log;
};

std::ostream& operator<<(std::ostream& os, const ShutDownCase& c) {
  return os << c.what;
}

// Runs the same failure with and without an interactive console and compares the whole log, so an
// extra, missing or misplaced call fails the test.
class ShutDownOrder : public ::testing::TestWithParam<ShutDownCase> {};

// The report, the channels closed (the buffer reaches the file), the prompt
// on an interactive console only, then the settings given back.
TEST_P(ShutDownOrder, AfterAFailure) {
  const ShutDownCase& c = GetParam();
  FakeDos dos;
  dos.redirect(false, c.redirected);
  RunResult r = run_services(dos, [&] {
    open("dvxku.imp", 2, output);
    put(2, "line\r\n");
    dos.log.clear();
    mark_step(step::open_config);
    raise_error(53);
  });
  EXPECT_EQ(r.status, 53);
  const std::string expected = report("Datei nicht gefunden", step::open_config);
  EXPECT_EQ(r.console, c.redirected ? expected : expected + prompt);
  Calls log = {"console " + std::to_string(expected.size())};
  log.insert(log.end(), c.log.begin(), c.log.end());
  EXPECT_EQ(dos.log, log);
  EXPECT_EQ(dos.file_text("DVXKU.IMP"), "line\r\n");
}

// "write 5 0" comes before the data: in DOS a write of zero bytes sets the file's end at the
// current position. "write 5 6" is the buffered line. The prompt's 40 bytes precede the key and
// its last line end, 2 bytes, follows it.
INSTANTIATE_TEST_SUITE_P(
    Consoles, ShutDownOrder,
    ::testing::Values(ShutDownCase{"interactive",
                                   false,
                                   {"write 5 0", "write 5 6", "close 5", "console 40",
                                    "wait_for_key", "console 2", "set_break 1",
                                    "give_back_critical", "end 53"}},
                      ShutDownCase{"redirected",
                                   true,
                                   {"write 5 0", "write 5 6", "close 5", "set_break 1",
                                    "give_back_critical", "end 53"}}));

TEST(ShutDown, AFailureWhileClosingStartsOverWithTheRest) {
  FakeDos dos;
  dos.short_write(1, 1);  // channel 1's last block finds a full disk
  RunResult r = run_services(dos, [&] {
    open("a.txt", 1, output);
    open("b.txt", 2, output);
    open("cons:", 3, output);
    put(1, "aaaa");
    put(2, "bbbb");
    mark_step(step::open_config);
    raise_error(53);
  });
  EXPECT_EQ(r.status, 61) << "the status is the last report's";
  EXPECT_EQ(r.console, report("Datei nicht gefunden", step::open_config) +
                           report("Diskette/Festplatte voll", step::open_config) + prompt);
  EXPECT_EQ(dos.calls("wait_for_key").size(), 1u);
  // each report told to the platform, in order
  ASSERT_EQ(dos.reported.size(), 2u);
  EXPECT_EQ(dos.reported[0].number, 53);
  EXPECT_EQ(dos.reported[1].number, 61);
  EXPECT_EQ(dos.reported[1].step, step::open_config);
  EXPECT_EQ(dos.file_text("A.TXT"), "a");
  EXPECT_EQ(dos.file_text("B.TXT"), "bbbb");
  EXPECT_EQ(dos.open_handles(), 0u);
  EXPECT_EQ(dos.calls("end"), Calls{"end 61"});
}

// The body itself succeeds, because put leaves the byte in the buffer. The full disk shows when
// the normal end closes the channel, and that must still turn status 0 into 61, with a report and
// the prompt.
TEST(ShutDown, AFailureWhileClosingAtTheNormalEndIsReported) {
  FakeDos dos;
  dos.short_write(1, 0);
  RunResult r = run_services(dos, [&] {
    open("dvxku.imp", 2, output);
    put(2, "x");
  });
  EXPECT_EQ(r.status, 61);
  EXPECT_EQ(r.console, report("Diskette/Festplatte voll") + prompt);
}

// A write-protected disk refuses dvxku.imp's first block mid-run; the close at the
// end writes the same block and is refused again. That is one failure, one report.
TEST(ShutDown, TheSameFailureMetAgainWhileClosingIsReportedOnce) {
  FakeDos dos;
  CriticalError protect;
  protect.code = critical_code::write_protected;
  RunResult r = run_services(dos, [&] {
    open("dvxku.imp", 2, output);
    mark_step(step::print_import_line);
    dos.critical_from(Call::write, 1, protect);
    put(2, std::string(600, 'x'));
  });
  EXPECT_EQ(r.status, 70);
  EXPECT_EQ(r.console, report("Zugriff nicht gestattet", step::print_import_line) + prompt);
  ASSERT_EQ(dos.reported.size(), 1u);
  EXPECT_EQ(dos.reported[0].number, 70);
  EXPECT_GE(dos.calls("write 5").size(), 2u) << "the close did not meet the refusal again";
  EXPECT_EQ(dos.open_handles(), 0u);
}

// The end action (the channel table's close) runs before the key is awaited.
TEST(ShutDown, TheEndActionRunsBeforeTheKeyIsAwaited) {
  FakeDos dos;
  RunResult r = run_services(dos, [] {
    open("out.txt", 2, output);
    raise_error(5);
  });
  EXPECT_EQ(r.status, 5);
  Calls order;
  for (const std::string& e : dos.log) {
    if (e == "close 5" || e == "wait_for_key") order.push_back(e);
  }
  // the create's close, the channel's close, then the prompt
  EXPECT_EQ(order, (Calls{"close 5", "close 5", "wait_for_key"}));
}

int actions_run = 0;

// The table full (the channel table's action is the first): one more is
// error 5 at once, and every action added before still runs.
TEST(ShutDown, AnEndActionPastTheTableIsError5AndTheOthersStillRun) {
  FakeDos dos;
  int added = 0;
  actions_run = 0;
  RunResult r = run_services(dos, [&] {
    for (;;) {
      add_end_action([] { ++actions_run; });
      ++added;
    }
  });
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(added, config::max_end_actions - 1);
  EXPECT_EQ(actions_run, config::max_end_actions - 1);
}

// ---------------------------------------------------------------------------
// Critical errors

struct CriticalCase {
  const char* what;
  uint8_t code;
  bool character_device;
  // The extended error code, which DOS has from version 3 on; 0x20 is a sharing violation and 0x21
  // a lock violation. On an earlier version the value must be ignored.
  uint8_t extended;
  DosVersion version;
  int error;
};

std::ostream& operator<<(std::ostream& os, const CriticalCase& c) {
  return os << c.what;
}

class CriticalTable : public ::testing::TestWithParam<CriticalCase> {};

// Calls the mapping directly, with no run around it, so that code, device flag, extended error and
// version can be combined freely.
TEST_P(CriticalTable, TheFirstMatchingRowWins) {
  const CriticalCase& c = GetParam();
  CriticalError e;
  e.code = c.code;
  e.character_device = c.character_device;
  e.extended = c.extended;
  EXPECT_EQ(critical_error_number(e, c.version), c.error);
}

// Several rows fit more than one rule, and these fix the order. Code 2 with extended error 0x20
// gives 70 on DOS 3, since sharing is judged before "not ready"; on DOS 2 the same input falls
// through to 71, or to 24 for a device. Code 7 is 72 on a disk, but on a device just the general
// 57.
INSTANTIATE_TEST_SUITE_P(
    Rows, CriticalTable,
    ::testing::Values(CriticalCase{"sharing beats not ready", 2, false, 0x20, dos3, 70},
                      CriticalCase{"lock beats out of paper", 9, true, 0x21, dos3, 70},
                      CriticalCase{"no extended error before DOS 3", 2, false, 0x20, dos2, 71},
                      CriticalCase{"no extended error before DOS 3, device", 2, true, 0x21, dos2,
                                   24},
                      CriticalCase{"other extended error", 2, false, 0x15, dos3, 71},
                      CriticalCase{"write-protected disk", 0, false, 0, dos3, 70},
                      CriticalCase{"write-protected device", 0, true, 0, dos2, 70},
                      CriticalCase{"no such unit", 1, false, 0, dos3, 68},
                      CriticalCase{"no such unit, device", 1, true, 0, dos3, 68},
                      CriticalCase{"out of paper", 9, true, 0, dos3, 27},
                      CriticalCase{"out of paper, disk", 9, false, 0, dos3, 27},
                      CriticalCase{"write fault", 0x0A, false, 0, dos3, 25},
                      CriticalCase{"write fault, device", 0x0A, true, 0, dos3, 25},
                      CriticalCase{"disk not ready", 2, false, 0, dos3, 71},
                      CriticalCase{"unknown medium", 7, false, 0, dos3, 72},
                      CriticalCase{"other disk failure", 0x0C, false, 0, dos3, 57},
                      CriticalCase{"sector not found", 8, false, 0, dos3, 57},
                      CriticalCase{"device not ready", 2, true, 0, dos3, 24},
                      CriticalCase{"unknown medium on a device", 7, true, 0, dos3, 57},
                      CriticalCase{"other device failure", 0x0C, true, 0, dos3, 57}));

struct CriticalRunCase {
  const char* what;
  uint8_t code;
  uint8_t extended;
  DosVersion version;
  uint8_t error;
  const char* text;
  // Whether a disk reset must appear in the log between the failed open and the version call.
  bool reset;
};

std::ostream& operator<<(std::ostream& os, const CriticalRunCase& c) {
  return os << c.what;
}

class CriticalInARun : public ::testing::TestWithParam<CriticalRunCase> {};

// Only a write-protected disk is reset; then DOS is steadied, and the error
// is judged with the version the run found.
TEST_P(CriticalInARun, ResetSteadiedReported) {
  const CriticalRunCase& c = GetParam();
  FakeDos dos;
  dos.reported_version = c.version;
  dos.redirect(true, true);
  CriticalError e;
  e.code = c.code;
  e.extended = c.extended;
  dos.critical_on_call(Call::open, 1, e);
  RunResult r = run_services(dos, [&] {
    dos.log.clear();
    mark_step(step::open_import);
    open("dvxku.imp", 2, output);
  });
  EXPECT_EQ(r.status, c.error);
  EXPECT_EQ(r.console, report(c.text, step::open_import));
  Calls log = {"open DVXKU.IMP 1"};
  if (c.reset) log.push_back("disk_reset");
  log.insert(log.end(), {"version", "console " + std::to_string(r.console.size()), "set_break 1",
                         "give_back_critical", "end " + std::to_string(c.error)});
  EXPECT_EQ(dos.log, log);
}

// The last two rows differ in the DOS version alone: the same sharing code gives 70 on DOS 3 and
// 71 before it, which shows that the version found in the run reaches the mapping.
INSTANTIATE_TEST_SUITE_P(
    Opens, CriticalInARun,
    ::testing::Values(CriticalRunCase{"write-protected", critical_code::write_protected, 0, dos3,
                                      70, "Zugriff nicht gestattet", true},
                      CriticalRunCase{"not ready", critical_code::not_ready, 0, dos3, 71,
                                      "Diskette nicht bereit", false},
                      CriticalRunCase{"sharing on DOS 3", critical_code::not_ready, 0x20, dos3, 70,
                                      "Zugriff nicht gestattet", false},
                      CriticalRunCase{"sharing before DOS 3", critical_code::not_ready, 0x20, dos2,
                                      71, "Diskette nicht bereit", false}));

}  // namespace
}  // namespace dvx::test
