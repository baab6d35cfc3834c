// What the hosted builds show beyond the code page 437 bytes: the screen's
// own characters for them, and the line on standard error after a report,
// with its cause and remedy.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/hosted/code_page.hpp"
#include "platform/hosted/diagnostics.hpp"
#include "platform/hosted/hosted_dos.hpp"
#include "rt/errors.hpp"

namespace dvx {
namespace {

// The size goes along with the pointer, so a NUL inside the string counts as a byte too. The casts
// turn char, which may be signed, into the bytes 0 to 255 that the layer takes.
std::string utf8_of(const std::string& cp437) {
  return screen_utf8(reinterpret_cast<const uint8_t*>(cp437.data()), cp437.size());
}

std::string ascii_of(const std::string& cp437) {
  return plain_ascii(reinterpret_cast<const uint8_t*>(cp437.data()), cp437.size());
}

// ---------------------------------------------------------------------------
// The screen's characters

struct CharacterCase {
  uint8_t byte;
  char16_t shown;
};

class ScreenCharacter : public ::testing::TestWithParam<CharacterCase> {};

TEST_P(ScreenCharacter, IsWhatADosScreenShows) {
  EXPECT_EQ(static_cast<int>(screen_character(GetParam().byte)),
            static_cast<int>(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, ScreenCharacter,
    ::testing::Values(
        // the German letters of the reports and the prompt
        CharacterCase{0x84, 0x00E4}, CharacterCase{0x94, 0x00F6}, CharacterCase{0x81, 0x00FC},
        CharacterCase{0x8E, 0x00C4}, CharacterCase{0x99, 0x00D6}, CharacterCase{0x9A, 0x00DC},
        CharacterCase{0xE1, 0x00DF},
        // the ends of the upper half and a box-drawing block
        CharacterCase{0x80, 0x00C7}, CharacterCase{0xB0, 0x2591}, CharacterCase{0xFF, 0x00A0},
        // ASCII as it is
        CharacterCase{'A', 'A'}, CharacterCase{' ', ' '}, CharacterCase{'~', '~'},
        // what acts on a DOS screen acts here too
        CharacterCase{'\r', '\r'}, CharacterCase{'\n', '\n'}, CharacterCase{'\t', '\t'},
        CharacterCase{0x07, 0x07}, CharacterCase{0x08, 0x08},
        // every other control shows DOS's picture: an escape cannot steer
        // the terminal
        CharacterCase{0x1B, 0x2190}, CharacterCase{0x01, 0x263A}, CharacterCase{0x0C, 0x2640},
        CharacterCase{0x1F, 0x25BC}, CharacterCase{0x7F, 0x2302}, CharacterCase{0x00, ' '}));

TEST(ScreenCharacters, EveryByteOfTheUpperHalfIsACharacterOfItsOwn) {
  std::set<char16_t> seen;
  // The counter is an int: a uint8_t would wrap from 0xFF to 0 and the loop would never end.
  for (int b = 0x80; b <= 0xFF; ++b) {
    char16_t c = screen_character(static_cast<uint8_t>(b));
    // 0xA0 is the first value past ASCII and the C1 controls (0x80 to 0x9F), so none of those can
    // come out. Byte 0xFF sits exactly on this bound, as U+00A0.
    EXPECT_GE(static_cast<int>(c), 0xA0) << b;
    seen.insert(c);
  }
  // A set drops duplicates: 0x80 to 0xFF are 128 bytes, so a size of 127 would mean that two of
  // them share a character.
  EXPECT_EQ(seen.size(), 128u);
}

TEST(ScreenUtf8, TheReportAndThePromptInUtf8) {
  // 0x84 is U+00E4, which takes two bytes in UTF-8: 0xC0 + (0xE4 >> 6) = 0xC3 and 0x80 + (0xE4 &
  // 0x3F) = 0xA4. The line end passes unchanged.
  EXPECT_EQ(utf8_of("Unzul\x84ssiger Funktionsaufruf\r\n"),
            "Unzul\xC3\xA4ssiger Funktionsaufruf\r\n");
  // The literal is split because a hex escape takes every hex digit that follows: in one piece,
  // the c of "cken" would be read as part of the number.
  EXPECT_EQ(utf8_of("Beliebige Taste zum Fortsetzen dr\x81"
                    "cken"),
            "Beliebige Taste zum Fortsetzen dr\xC3\xBC"
            "cken");
  // two and three bytes of UTF-8
  EXPECT_EQ(utf8_of("\x9A\xB0\x1B"), "\xC3\x9C\xE2\x96\x91\xE2\x86\x90");
}

TEST(ScreenUtf16, TheSameCharactersForAConsole) {
  const uint8_t bytes[] = {'G', 'e', 'r', 0x84, 't', '\r', '\n'};
  EXPECT_EQ(screen_utf16(bytes, sizeof bytes), u"Ger\u00e4t\r\n");
}

TEST(PlainAscii, TheGermanLettersSpelledOut) {
  // Each umlaut becomes two letters, with only the first one capital, so the result is longer than
  // the input: the three bytes 0x8E 0x99 0xE1 come out as the six letters AeOess.
  EXPECT_EQ(ascii_of("Unzul\x84ssiger, \x9A"
                     "berlauf, h\x94her, Ger\x84t, \x8E\x99\xE1"),
            "Unzulaessiger, Ueberlauf, hoeher, Geraet, AeOess");
  EXPECT_EQ(ascii_of("a\xB0z\x1B\tx\n"), "a?z?\tx\n");
}

TEST(ScreenAscii, NoControlByteReachesATerminalOfAnotherLocale) {
  const auto shown = [](const std::string& cp437) {
    return screen_ascii(reinterpret_cast<const uint8_t*>(cp437.data()), cp437.size());
  };
  // what acts on a DOS screen acts here too; NUL is the blank it shows
  EXPECT_EQ(shown(std::string("a\r\n\t\x07\x08", 6) + std::string(1, '\0')), "a\r\n\t\x07\x08 ");
  // an escape sequence, a C1 CSI and OSC, DEL and the other controls
  EXPECT_EQ(shown("\x1b]0;x\x07\x1b[2J\x9b"
                  "2J\x9d\x7f\x01\x1f"),
            "?]0;x\x07?[2J?2J????");
  // the German letters, some in the C1 range, spelled out as on standard error
  EXPECT_EQ(shown("dr\x81"
                  "cken, Unzul\x84ssiger, \x9A\x8E\x99\x94\xE1"),
            "druecken, Unzulaessiger, UeAeOeoess");
  for (int b = 0; b <= 0xFF; ++b) {
    // Built by count and value, so byte 0 is also a string of one character and not an empty one.
    const std::string one = shown(std::string(1, static_cast<char>(b)));
    for (char c : one) {
      const auto u = static_cast<unsigned char>(c);
      const bool acts = u == '\r' || u == '\n' || u == '\t' || u == 0x07 || u == 0x08;
      // 0x7F is left out of the printable range because DEL is a control too. Bytes from 0x80 up
      // fail as well, since a terminal of another locale may take them as C1 controls or as other
      // letters.
      EXPECT_TRUE(acts || (u >= 0x20 && u < 0x7F)) << "byte " << b << " shows as " << int(u);
    }
  }
}

struct LocaleCase {
  // In the three names nullptr is a variable that is not set and "" one set to nothing; the cases
  // expect both to be passed over for the next name.
  const char* lc_all;
  const char* lc_ctype;
  const char* lang;
  bool utf8;
};

class Locale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(Locale, TheFirstSetNameSaysAsSetlocaleTakesIt) {
  const LocaleCase& c = GetParam();
  EXPECT_EQ(locale_is_utf8(c.lc_all, c.lc_ctype, c.lang), c.utf8);
}

// The code set is the part after the dot, up to an @, without regard to case or hyphen. With "",
// "C" and "de_DE.UTF-8" the empty LC_ALL is passed over, the C of LC_CTYPE decides and LANG is not
// asked, hence false.
INSTANTIATE_TEST_SUITE_P(Names, Locale,
                         ::testing::Values(LocaleCase{nullptr, nullptr, nullptr, false},
                                           LocaleCase{nullptr, nullptr, "de_DE.UTF-8", true},
                                           LocaleCase{"", "", "de_DE.utf8", true},
                                           LocaleCase{nullptr, nullptr, "C.UTF-8", true},
                                           LocaleCase{nullptr, nullptr, "en_US.Utf-8", true},
                                           LocaleCase{nullptr, nullptr, "de_DE.UTF-8@euro", true},
                                           // LC_ALL over the others, LC_CTYPE over LANG
                                           LocaleCase{"C", nullptr, "de_DE.UTF-8", false},
                                           LocaleCase{"POSIX", "de_DE.UTF-8", "de_DE.UTF-8", false},
                                           LocaleCase{nullptr, "de_DE.UTF-8", "C", true},
                                           LocaleCase{"", "C", "de_DE.UTF-8", false},
                                           LocaleCase{"de_DE.UTF-8", "C", "C", true},
                                           // no code set, or another one
                                           LocaleCase{nullptr, nullptr, "C", false},
                                           LocaleCase{nullptr, nullptr, "de_DE", false},
                                           LocaleCase{nullptr, nullptr, "de_DE@euro", false},
                                           LocaleCase{nullptr, nullptr, "de_DE.ISO-8859-1", false},
                                           LocaleCase{nullptr, nullptr, "de_DE.UTF-16", false}));

// ---------------------------------------------------------------------------
// The line on standard error

TEST(FailureLine, NamesTheErrorTheStepTheReportTheCauseAndTheRemedy) {
  EXPECT_EQ(failure_line(53, 0x0201),
            "dvxku: error 53 at step 0201 (Datei nicht gefunden): init.dvx is missing; run "
            "dvxku in the mailbox's directory or name the address");
  // the report's text as the console has it, in code page 437
  EXPECT_EQ(failure_line(5, 0x0206),
            "dvxku: error 5 at step 0206 (Unzul\x84ssiger Funktionsaufruf): a BOXADDRESS line of "
            "init.dvx holds the key alone, without a separator; put a blank and the address "
            "after the key, or delete the line");
}

TEST(FailureLine, TheRowOfTheStepBeforeTheRowOfAnyStep) {
  Diagnosis at_open = diagnosis_of(70, 0x0402);
  Diagnosis at_write = diagnosis_of(70, 0x0424);
  // Stops the test on null, because a std::string is built from these pointers below, which null
  // does not allow.
  ASSERT_NE(at_open.cause, nullptr);
  ASSERT_NE(at_write.cause, nullptr);
  // The std::string on one side makes this a comparison of the texts; two bare pointers would be
  // compared as addresses.
  EXPECT_NE(std::string(at_open.cause), at_write.cause);
  EXPECT_NE(std::string(at_open.cause).find("another dvxku run"), std::string::npos);
  // one row for several steps
  EXPECT_STREQ(diagnosis_of(5, 0x0105).cause, diagnosis_of(5, 0x0106).cause);
  EXPECT_STRNE(diagnosis_of(5, 0x0105).cause, diagnosis_of(5, 0x0203).cause);
}

TEST(FailureLine, EveryReportHasItsCauseAndRemedy) {
  for (int n = 1; n <= 255; ++n) {
    // A number with an empty text has no report to explain and is left out. The text is
    // dereferenced, so error_text must give a string, not null, for each of these numbers.
    if (*error_text(static_cast<uint8_t>(n)) == 0) continue;
    // With 0xFFFF as the step, the rows bound to the steps used above cannot answer, so the error
    // needs a row that holds at any step.
    Diagnosis d = diagnosis_of(static_cast<uint8_t>(n), 0xFFFF);
    EXPECT_NE(d.cause, nullptr) << "error " << n;
    EXPECT_NE(d.remedy, nullptr) << "error " << n;
  }
}

TEST(FailureLine, ANumberWithoutARowKeepsItsFrame) {
  EXPECT_EQ(diagnosis_of(200, 0x0201).cause, nullptr);
  // The empty parentheses are the empty text of error 200; with no cause, the line ends there,
  // without a colon.
  EXPECT_EQ(failure_line(200, 0x0201), "dvxku: error 200 at step 0201 ()");
}

// A hosted platform that keeps what goes to its console and its standard
// error, in the order it goes there.
class Recorder final : public HostedDos {
 public:
  // Both streams go into one list, told apart by the prefixes console and error, because two lists
  // could not show which came first.
  std::vector<std::string> out;

  uint16_t device_info(uint16_t) override { return 0; }
  bool break_checking() override { return false; }
  void set_break_checking(bool) override {}
  DosStatus create(const char*, uint16_t&) override { return DosStatus::failure(5); }
  DosStatus open(const char*, Access, uint16_t&) override { return DosStatus::failure(5); }
  void wait_for_key() override {}
  // Declared not to return, so it leaves by an exception; falling off its end would be undefined.
  [[noreturn]] void end_process(uint8_t) override { throw 0; }

 protected:
  NativeError host_read_at(NativeHandle, uint8_t*, size_t, int64_t, size_t& done) override {
    done = 0;
    return 0;
  }
  NativeError host_write_at(NativeHandle, const uint8_t*, size_t, int64_t, size_t& done) override {
    done = 0;
    return 0;
  }
  NativeError host_set_length(NativeHandle, int64_t) override { return 0; }
  NativeError host_length(NativeHandle, int64_t& length) override {
    length = 0;
    return 0;
  }
  NativeError host_close(NativeHandle) override { return 0; }
  bool host_write_console(const uint8_t* bytes, size_t count) override {
    out.push_back("console " + std::string(reinterpret_cast<const char*>(bytes), count));
    return true;
  }
  void host_write_failure(const std::string& line) override { out.push_back("error " + line); }
  DosFailure failure_for(NativeError) override { return {5, 5, false, {}}; }
  bool means_disk_full(NativeError) override { return false; }
};

TEST(ReportWritten, TheConsoleGoesOutBeforeTheLine) {
  Recorder dos;
  const std::string report =
      "\r\nZugriff nicht gestattet in Modul DVXKU    an Adresse 1000:0402\r\n";
  dos.console_bytes(reinterpret_cast<const uint8_t*>(report.data()),
                    static_cast<uint16_t>(report.size()));
  // The report has been handed over, but nothing has gone out yet; report_written is what sends
  // it.
  EXPECT_TRUE(dos.out.empty()) << "a console that is no terminal keeps its bytes";
  dos.report_written(70, 0x0402);
  // The first call has emptied the console's bytes, so this one adds just its own line: one
  // console entry and two error entries make three.
  dos.report_written(70, 0x010D);
  ASSERT_EQ(dos.out.size(), 3u);
  EXPECT_EQ(dos.out[0], "console " + report);
  EXPECT_EQ(dos.out[1], "error " + failure_line(70, 0x0402));
  EXPECT_EQ(dos.out[2], "error " + failure_line(70, 0x010D));
}

}  // namespace
}  // namespace dvx
