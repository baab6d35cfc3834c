// The frame of the process: start-up and its failure, the failure report,
// the end of the process with its key prompt, and critical errors.
#include "rt/services.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_dos.hpp"
#include "rt/channels.hpp"
#include "rt/text.hpp"

namespace dvx::test {
namespace {

using Calls = std::vector<std::string>;

const std::string startup_report = "\r\nDOS 2.10 oder h\x94here Version erforderlich\r\n";
const std::string prompt =
    "\r\nBeliebige Taste zum Fortsetzen dr\x81"
    "cken\r\n";

std::string report(const std::string& text, const std::string& place) {
  return "\r\n" + text + " in Modul DVXKU    an Adresse 1000:" + place + "\r\n";
}

void open_output(const char* name, int16_t number) {
  open_channel(Text::constant(name), number, no_record_length, ChannelMode::sequential_output);
}

void put(int16_t number, const std::string& bytes) {
  Channel& c = channel_of(number);
  for (char b : bytes) write_channel_byte(c, static_cast<uint8_t>(b));
}

// ---------------------------------------------------------------------------
// Start and normal end

TEST(Start, TheStepsInOrderAndTheNormalEnd) {
  FakeDos dos;
  Calls at_body;
  RunResult r = run_services(dos, [&] { at_body = dos.log; });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(at_body, (Calls{"version", "take_critical", "device_info 1", "device_info 0",
                            "get_break", "set_break 0"}));
  // the normal end writes nothing and awaits no key, even on a console
  EXPECT_EQ(Calls(dos.log.begin() + static_cast<long>(at_body.size()), dos.log.end()),
            (Calls{"set_break 1", "give_back_critical", "end 0"}));
  EXPECT_EQ(r.console, "");
}

struct VersionCase {
  DosVersion version;
  bool fails;
};

class Version : public ::testing::TestWithParam<VersionCase> {};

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
  } else {
    EXPECT_TRUE(ran);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Version,
                         ::testing::Values(VersionCase{{1, 25}, true}, VersionCase{{2, 0}, true},
                                           VersionCase{{2, 9}, true}, VersionCase{{2, 10}, false},
                                           VersionCase{{2, 11}, false}, VersionCase{{3, 0}, false},
                                           VersionCase{{3, 30}, false}, VersionCase{{5, 0}, false},
                                           VersionCase{{7, 10}, false}));

TEST(Break, TheSettingFoundIsTheSettingLeft) {
  for (bool before : {true, false}) {
    for (bool fail : {false, true}) {
      SCOPED_TRACE(std::to_string(before) + std::to_string(fail));
      FakeDos dos;
      dos.break_on = before;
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
      EXPECT_EQ(dos.calls("give_back_critical").size(), 1u);
    }
  }
}

// ---------------------------------------------------------------------------
// Redirection: the key prompt only on an interactive console

struct RedirectionCase {
  uint16_t output_info;
  uint16_t input_info;
  bool interactive;
};

class Redirection : public ::testing::TestWithParam<RedirectionCase> {};

TEST_P(Redirection, DeviceInformationDecides) {
  FakeDos dos;
  dos.output_info = GetParam().output_info;
  dos.input_info = GetParam().input_info;
  RunResult r = run_services(dos, [] { raise_error(53); });
  EXPECT_EQ(r.status, 53);
  const std::string base = report("Datei nicht gefunden", "0000");
  EXPECT_EQ(r.console, GetParam().interactive ? base + prompt : base);
  EXPECT_EQ(dos.calls("wait_for_key").size(), GetParam().interactive ? 1u : 0u);
}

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

TEST(Report, TheBytesOfTheReport) {
  FakeDos dos;
  dos.redirect(false, true);
  RunResult r = run_services(dos, [] {
    at(0x0123);
    raise_error(53);
  });
  EXPECT_EQ(r.status, 53);
  EXPECT_EQ(r.console, "\r\nDatei nicht gefunden in Modul DVXKU    an Adresse 1000:0123\r\n");
  // one DOS call per byte, with no channel open
  EXPECT_EQ(dos.calls("console"), Calls{"console " + std::to_string(r.console.size())});

  FakeDos hex;
  hex.redirect(true, true);
  EXPECT_EQ(run_services(hex,
                         [] {
                           at(0xBEEF);
                           raise_error(5);
                         })
                .console,
            report("Unzul\x84ssiger Funktionsaufruf", "BEEF"));
  FakeDos small;
  small.redirect(true, true);
  EXPECT_EQ(run_services(small,
                         [] {
                           at(0x00A0);
                           raise_error(6);
                         })
                .console,
            report("\x9A"
                   "berlauf",
                   "00A0"));
}

TEST(Report, TheTextOfEveryError) {
  const std::pair<uint8_t, const char*> texts[] = {
      {5, "Unzul\x84ssiger Funktionsaufruf"},
      {6,
       "\x9A"
       "berlauf"},
      {14, "Platz f\x81r Zeichenkette nicht ausreichend"},
      {24, "Laufzeitfehler am Ger\x84t"},
      {25, "Ger\x84tefehler"},
      {27, "Papier zu Ende"},
      {53, "Datei nicht gefunden"},
      {57, "Ger\x84te-E/A-Fehler"},
      {61, "Diskette/Festplatte voll"},
      {62, "Eingabe nach Dateiende"},
      {67, "Zu viele Dateien"},
      {68, "Ger\x84t nicht verf\x81gbar"},
      {70, "Zugriff nicht gestattet"},
      {71, "Diskette nicht bereit"},
      {72, "Datentr\x84gerfehler"},
      {75, "Pfad-/Datei-Zugriffsfehler"},
      {76, "Pfad nicht gefunden"},
  };
  for (const auto& [number, expected] : texts) {
    EXPECT_STREQ(error_text(number), expected) << int{number};
  }
  EXPECT_STREQ(error_text(1), "");
}

TEST(ShutDown, TheOrderAfterAFailureOnTheConsole) {
  FakeDos dos;
  RunResult r = run_services(dos, [&] {
    open_output("dvxku.imp", 2);
    put(2, "line\r\n");
    dos.log.clear();
    at(0x0201);
    raise_error(53);
  });
  EXPECT_EQ(r.status, 53);
  EXPECT_EQ(r.console, report("Datei nicht gefunden", "0201") + prompt);
  // report, the channels closed (the buffer reaches the file), the prompt,
  // then the settings given back
  const std::string console_report = "console " + std::to_string(r.console.size() - prompt.size());
  EXPECT_EQ(dos.log,
            (Calls{console_report, "write 5 0", "write 5 6", "close 5", "console 40",
                   "wait_for_key", "console 2", "set_break 1", "give_back_critical", "end 53"}));
  EXPECT_EQ(dos.file_text("DVXKU.IMP"), "line\r\n");
}

TEST(ShutDown, NoPromptWhenRedirected) {
  FakeDos dos;
  dos.redirect(false, true);
  RunResult r = run_services(dos, [&] {
    open_output("dvxku.imp", 2);
    dos.log.clear();
    raise_error(71);
  });
  EXPECT_EQ(r.status, 71);
  EXPECT_EQ(r.console, report("Diskette nicht bereit", "0000"));
  EXPECT_EQ(dos.log, (Calls{"console " + std::to_string(r.console.size()), "write 5 0", "close 5",
                            "set_break 1", "give_back_critical", "end 71"}));
}

TEST(ShutDown, AFailureWhileClosingStartsOverWithTheRest) {
  FakeDos dos;
  dos.short_write(1, 1);  // channel 1's last block finds a full disk
  RunResult r = run_services(dos, [&] {
    open_output("a.txt", 1);
    open_output("b.txt", 2);
    open_channel(Text::constant("cons:"), 3, no_record_length, ChannelMode::sequential_output);
    put(1, "aaaa");
    put(2, "bbbb");
    at(0x0301);
    raise_error(53);
  });
  EXPECT_EQ(r.status, 61) << "the status is the last report's";
  EXPECT_EQ(r.console, report("Datei nicht gefunden", "0301") +
                           report("Diskette/Festplatte voll", "0301") + prompt);
  EXPECT_EQ(dos.calls("wait_for_key").size(), 1u);
  EXPECT_EQ(dos.file_text("A.TXT"), "a");
  EXPECT_EQ(dos.file_text("B.TXT"), "bbbb");
  EXPECT_EQ(dos.open_handles(), 0u);
  EXPECT_EQ(dos.calls("end"), Calls{"end 61"});
}

TEST(ShutDown, AFailureWhileClosingAtTheNormalEndIsReported) {
  FakeDos dos;
  dos.short_write(1, 0);
  RunResult r = run_services(dos, [&] {
    open_output("dvxku.imp", 2);
    put(2, "x");
  });
  EXPECT_EQ(r.status, 61);
  EXPECT_EQ(r.console, report("Diskette/Festplatte voll", "0000") + prompt);
}

FakeDos* step_log = nullptr;

TEST(ShutDown, EndStepsRunInTheOrderOfRegistration) {
  FakeDos dos;
  step_log = &dos;
  RunResult r = run_services(dos, [] {
    open_output("out.txt", 2);
    add_end_step([] { step_log->log.push_back("second step"); });
    raise_error(5);
  });
  step_log = nullptr;
  EXPECT_EQ(r.status, 5);
  Calls order;
  for (const std::string& e : dos.log) {
    if (e == "close 5" || e == "second step" || e == "wait_for_key") order.push_back(e);
  }
  // the create's close, the channel's close, then the second step
  EXPECT_EQ(order, (Calls{"close 5", "close 5", "second step", "wait_for_key"}));
}

// ---------------------------------------------------------------------------
// Critical errors

struct CriticalCase {
  const char* what;
  uint8_t code;
  bool character_device;
  uint8_t extended;
  DosVersion version;
  int error;
};

std::ostream& operator<<(std::ostream& os, const CriticalCase& c) {
  return os << c.what;
}

class CriticalTable : public ::testing::TestWithParam<CriticalCase> {};

TEST_P(CriticalTable, TheFirstMatchingRowWins) {
  const CriticalCase& c = GetParam();
  CriticalError e;
  e.code = c.code;
  e.character_device = c.character_device;
  e.extended = c.extended;
  EXPECT_EQ(critical_error_number(e, c.version), c.error);
}

constexpr DosVersion dos2{2, 10};
constexpr DosVersion dos3{3, 30};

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

TEST(Critical, AWriteProtectedDiskIsResetThenDosSteadiedThenReported) {
  FakeDos dos;
  dos.redirect(true, true);
  CriticalError protect;
  protect.code = critical_code::write_protected;
  dos.critical_on_call(Call::open, 1, protect);
  RunResult r = run_services(dos, [&] {
    dos.log.clear();
    at(0x0402);
    open_output("dvxku.imp", 2);
  });
  EXPECT_EQ(r.status, 70);
  EXPECT_EQ(r.console, report("Zugriff nicht gestattet", "0402"));
  EXPECT_EQ(dos.log, (Calls{"open DVXKU.IMP 1", "disk_reset", "version",
                            "console " + std::to_string(r.console.size()), "set_break 1",
                            "give_back_critical", "end 70"}));
}

TEST(Critical, OnlyAWriteProtectedDiskIsReset) {
  FakeDos dos;
  dos.redirect(true, true);
  CriticalError not_ready;
  not_ready.code = critical_code::not_ready;
  dos.critical_on_call(Call::open, 1, not_ready);
  RunResult r = run_services(dos, [&] {
    dos.log.clear();
    open_output("dvxku.imp", 2);
  });
  EXPECT_EQ(r.status, 71);
  EXPECT_EQ(dos.calls("disk_reset").size(), 0u);
  EXPECT_EQ(dos.log.at(1), "version");
}

TEST(Critical, ASharingViolationOnDos3) {
  FakeDos dos;
  dos.reported_version = dos3;
  CriticalError e;
  e.code = critical_code::not_ready;
  e.extended = 0x20;
  dos.add_file("USERS.DVX", std::string(512, 'u'));
  dos.critical_on_call(Call::read, 1, e);
  RunResult r = run_services(dos, [] {
    open_channel(Text::constant("users.dvx"), 1, 512, ChannelMode::random);
    read_record(1, 1);
  });
  EXPECT_EQ(r.status, 70);
}

}  // namespace
}  // namespace dvx::test
