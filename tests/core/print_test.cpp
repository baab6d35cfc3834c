// Printed output: the form of a number, the line end, and items that abut.
#include "rt/print.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fake_dos.hpp"
#include "rt/channels.hpp"
#include "rt/services.hpp"
#include "test_helpers.hpp"

namespace dvx::test {
namespace {

using namespace std::string_literals;

struct NumberCase {
  float value;
  const char* text;  // sign position and body
};

// GoogleTest prints a failing parameter through this operator, found by its namespace. Without it
// the report would show the raw bytes of the struct, a float and a pointer.
std::ostream& operator<<(std::ostream& os, const NumberCase& c) {
  return os << c.text;
}

class NumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, SignPositionAndBody) {
  // format_number returns the length of what it wrote, and the string is built from exactly that
  // many bytes, so the check needs no closing NUL in the buffer. Both arguments are evaluated
  // before the constructor reads the buffer, so their order does not matter.
  char out[max_number_text];
  EXPECT_EQ(std::string(out, static_cast<size_t>(format_number(GetParam().value, out))),
            GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NumberText,
    ::testing::Values(NumberCase{0.0f, " 0"}, NumberCase{5.0f, " 5"}, NumberCase{12.0f, " 12"},
                      NumberCase{100.0f, " 100"}, NumberCase{-1.0f, "-1"}, NumberCase{0.5f, " .5"},
                      NumberCase{-0.5f, "-.5"}, NumberCase{0.75f, " .75"},
                      NumberCase{1.953125f, " 1.953125"}, NumberCase{1.955078125f, " 1.955078"},
                      NumberCase{1953.126953125f, " 1953.127"},
                      NumberCase{32767.998046875f, " 32768"}, NumberCase{0.001f, " .001"},
                      NumberCase{0.0000001f, " .0000001"}, NumberCase{0.0123456f, " .0123456"},
                      NumberCase{0.01234567f, " 1.234567E-02"}, NumberCase{0.00000001f, " 1E-08"},
                      NumberCase{1.0f / 3.0f, " .3333333"}, NumberCase{2.0f / 3.0f, " .6666667"},
                      NumberCase{1234567.0f, " 1234567"}, NumberCase{9999999.0f, " 9999999"},
                      NumberCase{10000000.0f, " 1E+07"}, NumberCase{10000005.0f, " 1.000001E+07"},
                      NumberCase{12345678.0f, " 1.234568E+07"}));

// Negative zero prints without a minus sign. 99999997952 is 9.9999997952E+10, which rounds to
// 10.00000, so the carry must also raise the exponent and gives 1E+11. The values near 3.4E+38 and
// 1.4E-45 are the largest finite and the smallest positive binary32 numbers.
INSTANTIATE_TEST_SUITE_P(
    Edges, NumberText,
    ::testing::Values(NumberCase{-0.0f, " 0"}, NumberCase{-12345678.0f, "-1.234568E+07"},
                      NumberCase{-0.01234567f, "-1.234567E-02"},
                      // binary32 0.01 is 0.00999999977...: seven nines carry into one digit
                      NumberCase{0.01f, " .01"}, NumberCase{0.00001f, " .00001"},
                      NumberCase{99999997952.0f, " 1E+11"},
                      // the trailing zeros of a whole number are powers of ten, not digits
                      NumberCase{1200000.0f, " 1200000"}, NumberCase{12000000.0f, " 1.2E+07"},
                      // a fraction that rounds to seven digits before the point stays in
                      // fixed form
                      NumberCase{1234567.5f, " 1234568"}, NumberCase{1200000.25f, " 1200000"},
                      NumberCase{100000000.0f, " 1E+08"},
                      // at most seven places after the point in fixed form
                      NumberCase{0.1234567f, " .1234567"}, NumberCase{0.00000012f, " 1.2E-07"},
                      NumberCase{1.5f, " 1.5"}, NumberCase{3.0517578125e-05f, " 3.051758E-05"},
                      NumberCase{3.4028234663852886e38f, " 3.402823E+38"},
                      NumberCase{1.401298464324817e-45f, " 1.401298E-45"},
                      NumberCase{16777216.0f, " 1.677722E+07"},
                      NumberCase{0.998046875f, " .9980469"}, NumberCase{-9999999.0f, "-9999999"},
                      NumberCase{10000000.0f, " 1E+07"}, NumberCase{4194304.0f, " 4194304"}));

// The bytes a print operation sends to the console channel.
std::string console_of(const std::function<void()>& print) {
  // The callback has to select channel 3 itself with begin_print, since only that channel is
  // opened here.
  FakeDos dos;
  RunResult r = run_services(dos, [&] {
    open("cons:", 3, output);
    print();
  });
  // A check that does not abort, so the caller still gets the console text to compare when the run
  // ended with an error.
  EXPECT_EQ(r.status, 0);
  return r.console;
}

TEST(Print, AnEmptyLineIsTheLineEndAlone) {
  EXPECT_EQ(console_of([] {
              begin_print(3);
              print_text(Text(), PrintEnding::end_of_line);
            }),
            "\r\n");
}

TEST(Print, ItemsAbutAndNumbersBringTheirBlanks) {
  // A printed number is its sign position, its body and one blank after it, while texts bring
  // nothing of their own. So the text ending in a blank followed by 5 shows two blanks before the
  // digit and one after, and -1.5 followed by 2 gives "-1.5  2 ".
  EXPECT_EQ(console_of([] {
              begin_print(3);
              print_text(Text::constant(" User-Eintrag "), PrintEnding::keep_position);
              print_number(5, PrintEnding::end_of_line);
              begin_print(3);
              print_number(12, PrintEnding::keep_position);
              print_text(Text::constant("Users in "), PrintEnding::keep_position);
              print_text(Text::constant("X"), PrintEnding::end_of_line);
              begin_print(3);
              print_number(0, PrintEnding::keep_position);
              print_text(Text::constant("Users in "), PrintEnding::end_of_line);
              begin_print(3);
              print_number(-1.5f, PrintEnding::keep_position);
              print_number(2, PrintEnding::keep_position);
              print_text(Text::constant("a"), PrintEnding::keep_position);
              print_text(Text::constant("b"), PrintEnding::end_of_line);
            }),
            " User-Eintrag  5 \r\n"
            " 12 Users in X\r\n"
            " 0 Users in \r\n"
            "-1.5  2 ab\r\n");
}

TEST(Print, NulBytesOfATextArePrinted) {
  // The expected value needs the s suffix: as a plain C string it would end at its first NUL and
  // compare as empty.
  EXPECT_EQ(console_of([] {
              begin_print(3);
              print_text(repeated_byte(3, 0), PrintEnding::end_of_line);
            }),
            "\0\0\0\r\n"s);
}

TEST(Print, NoLineWidthOnTheConsoleOrInAFile) {
  const std::string long_text(300, 'w');
  EXPECT_EQ(console_of([&] {
              begin_print(3);
              print_text(text(long_text), PrintEnding::keep_position);
              print_text(text(long_text), PrintEnding::end_of_line);
            }),
            long_text + long_text + "\r\n");

  // The file line is 300 + 9 + 300 bytes before its line end, so it also runs across a 512-byte
  // block without a break.
  FakeDos dos;
  RunResult r = run_services(dos, [&] {
    open("dvxku.imp", 2, output);
    begin_print(2);
    print_text(text(long_text), PrintEnding::keep_position);
    print_number(1234567, PrintEnding::keep_position);
    print_text(text(long_text), PrintEnding::end_of_line);
    begin_print(2);
    print_text(Text::constant("setuser Q1ABC forward Q1BOX"), PrintEnding::end_of_line);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dos.file_text("DVXKU.IMP"),
            long_text + " 1234567 " + long_text + "\r\nsetuser Q1ABC forward Q1BOX\r\n");
}

TEST(Print, FFNeverReachesTheConsoleButDoesReachAFile) {
  // The literal is split because a hex escape takes every hex digit that follows, and the b would
  // become part of it. The FE byte shows that only FF is held back from the console, not high
  // bytes in general.
  const std::string bytes =
      "a\xff\xff"
      "b\xfe\xff";
  EXPECT_EQ(console_of([&] {
              begin_print(3);
              print_text(text(bytes), PrintEnding::end_of_line);
            }),
            "ab\xfe\r\n");
  FakeDos dos;
  RunResult r = run_services(dos, [&] {
    open("out.txt", 2, output);
    begin_print(2);
    print_text(text(bytes), PrintEnding::end_of_line);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dos.file_text("OUT.TXT"), bytes + "\r\n");
}

TEST(Print, AFileReceivesWholeBlocksThenTheRestAtTheClose) {
  FakeDos dos;
  // The old content is longer than the 2106 bytes written below, so leftovers would show at the
  // end of the file if opening for output did not empty it.
  dos.add_file("OUT.TXT", std::string(5000, 'o'));
  std::string line(700, 'p');
  // Distinct bytes at the start of the line and on both sides of the first block boundary, offsets
  // 511 and 512, make a lost, repeated or swapped byte there visible in the final comparison.
  line[0] = 'q';
  line[511] = 'r';
  line[512] = 's';
  RunResult r = run_services(dos, [&] {
    open("out.txt", 2, output);
    for (int i = 0; i < 3; ++i) {
      begin_print(2);
      print_text(text(line), PrintEnding::end_of_line);
    }
    // Checked while the channel is still open. Three lines of 702 bytes make 2106, which is four
    // blocks of 512 and 58 bytes still waiting. The write of zero bytes comes first; in DOS such a
    // write cuts the file at its current position.
    EXPECT_EQ(dos.calls("write"),
              (Calls{"write 5 0", "write 5 512", "write 5 512", "write 5 512", "write 5 512"}));
  });
  EXPECT_EQ(r.status, 0);
  // Nothing in the callback closes the channel, so the remaining 58 bytes are written when the run
  // ends.
  EXPECT_EQ(dos.calls("write").back(), "write 5 58");
  EXPECT_EQ(dos.file_text("OUT.TXT"), line + "\r\n" + line + "\r\n" + line + "\r\n");
}

TEST(Print, BeginPrintSelectsAfresh) {
  FakeDos dos;
  RunResult r = run_services(dos, [&] {
    open("cons:", 3, output);
    open("out.txt", 2, output);
    // The file's line is left open by keep_position. Selecting channel 3 must neither finish that
    // line nor carry its text over, so the line end goes to the console alone and the file keeps
    // just its eight bytes.
    begin_print(2);
    print_text(Text::constant("to file "), PrintEnding::keep_position);
    begin_print(3);
    print_text(Text::constant("to console"), PrintEnding::end_of_line);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console, "to console\r\n");
  EXPECT_EQ(dos.file_text("OUT.TXT"), "to file ");
}

}  // namespace
}  // namespace dvx::test
