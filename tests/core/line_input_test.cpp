// Reading lines from a sequential input channel: which bytes end a line,
// which are dropped, where the data ends, and the limits of a line.
#include "rt/line_input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_dos.hpp"
#include "rt/services.hpp"
#include "test_helpers.hpp"

namespace dvx::test {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

// Reads the file as the tool does: a line while the data has not ended.
Lines read_all(FakeDos& dos) {
  Lines lines;
  RunResult r = run_services(
      dos,
      [&] {
        open("init.dvx", 1, input);
        Text line;
        while (at_end_of_data(1) == 0) {
          read_line(1, line);
          lines.push_back(str(line));
        }
        // the end is for good
        EXPECT_EQ(at_end_of_data(1), -1);
        EXPECT_EQ(at_end_of_data(1), -1);
      },
      128 * 1024);
  EXPECT_EQ(r.status, 0);
  return lines;
}

struct LineCase {
  const char* what;
  std::string file;
  Lines lines;
};

std::ostream& operator<<(std::ostream& os, const LineCase& c) {
  return os << c.what;
}

class LineEnds : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineEnds, BytesInLinesOut) {
  FakeDos dos;
  dos.add_file("INIT.DVX", GetParam().file);
  EXPECT_EQ(read_all(dos), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineEnds,
    ::testing::Values(
        LineCase{"CR LF", "abc\r\ndef\r\n", {"abc", "def"}},
        LineCase{"lone CR", "abc\rdef", {"abc", "def"}},
        LineCase{"LF only", "abc\ndef\n", {"abc\ndef\n"}},
        LineCase{"LF CR inside", "abc\n\rdef\r\n", {"abc\n\rdef"}},
        LineCase{"CR LF LF", "abc\r\n\ndef\r\n", {"abc", "\ndef"}},
        LineCase{"two empty lines", "\r\n\r\n", {"", ""}}, LineCase{"no line end", "abc", {"abc"}},
        LineCase{"Ctrl-Z after the last line", "abc\r\n\x1a", {"abc"}},
        LineCase{"Ctrl-Z inside",
                 "abc\x1a"
                 "def\r\n",
                 {"abc"}},
        LineCase{"empty file", "", {}},
        LineCase{"Ctrl-Z first",
                 "\x1a"
                 "abc\r\n",
                 {}},
        LineCase{"NUL dropped", "a\0b\r\n"s, {"ab"}},
        LineCase{"a NUL alone", "abc\r\n\0"s, {"abc", ""}},
        LineCase{"CR CR LF", "abc\r\r\n", {"abc", ""}}, LineCase{"LF CR LF", "\n\r\n", {"\n\r\n"}},
        LineCase{"LFs then CR, then a CR", "abc\n\n\rx\ry", {"abc\n\n\rx", "y"}},
        LineCase{"LF then NUL", "a\n\0b\r\n"s, {"a\nb"}},
        LineCase{"Ctrl-Z after LF", "a\n\x1a", {"a\n"}},
        LineCase{"Ctrl-Z after CR", "a\r\x1a", {"a"}},
        LineCase{"other control bytes stay", "\t\x1b\x7f\xff\r\n", {"\t\x1b\x7f\xff"}},
        LineCase{"300 bytes", std::string(300, 'x') + "\r\n", {std::string(300, 'x')}}));

// Where the 512-byte blocks meet.
INSTANTIATE_TEST_SUITE_P(Blocks, LineEnds,
                         ::testing::Values(LineCase{"CR ends a block, LF starts the next",
                                                    std::string(511, 'a') + "\r\nnext\r\n",
                                                    {std::string(511, 'a'), "next"}},
                                           LineCase{"LF ends a block, CR starts the next",
                                                    std::string(511, 'a') + "\n\rb\r\n",
                                                    {std::string(511, 'a') + "\n\rb"}},
                                           LineCase{"CR LF fills the block exactly",
                                                    std::string(510, 'a') + "\r\n" + "b\r\n",
                                                    {std::string(510, 'a'), "b"}},
                                           LineCase{"a line across three blocks",
                                                    std::string(1200, 'c') + "\r\nd",
                                                    {std::string(1200, 'c'), "d"}},
                                           LineCase{"Ctrl-Z starts a block",
                                                    std::string(510, 'a') + "\r\n\x1a"
                                                                            "gone\r\n",
                                                    {std::string(510, 'a')}}));

TEST(LineInput, OneReadPerBlockAndLookAheadCostsNothing) {
  FakeDos dos;
  std::string file;
  for (int i = 0; i < 130; ++i) file += "line " + std::to_string(100 + i) + "\r\n";  // 1300 bytes
  dos.add_file("INIT.DVX", file);
  Lines lines = read_all(dos);
  ASSERT_EQ(lines.size(), 130u);
  EXPECT_EQ(lines.front(), "line 100");
  EXPECT_EQ(lines.back(), "line 229");
  // three blocks with data, then the read that finds the end
  EXPECT_EQ(dos.calls("read"), Calls(4, "read 5 512"));
}

TEST(LineInput, ReadingPastTheEndRaises62) {
  for (const std::string& file : {""s, "\x1a"s, "abc\r\n"s}) {
    SCOPED_TRACE(file);
    FakeDos dos;
    dos.add_file("INIT.DVX", file);
    Text line;
    RunResult r = run_services(dos, [&] {
      open("init.dvx", 1, input);
      line = text("before");
      while (at_end_of_data(1) == 0) read_line(1, line);
      read_line(1, line);
    });
    EXPECT_EQ(r.status, 62);
    EXPECT_NE(r.console.find("Eingabe nach Dateiende"), std::string::npos);
    EXPECT_EQ(str(line), file == "abc\r\n" ? "abc" : "before");
  }
}

TEST(LineInput, TheLongestLineIs32766Bytes) {
  FakeDos dos;
  // a NUL does not count
  dos.add_file("INIT.DVX", std::string(20000, 'a') + "\0"s + std::string(12766, 'b') + "\r\n");
  Lines lines = read_all(dos);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 32766u);
  EXPECT_EQ(lines[0], std::string(20000, 'a') + std::string(12766, 'b'));

  for (const std::string& end : {"\r\n"s, ""s}) {
    FakeDos longer;
    longer.add_file("INIT.DVX", std::string(32767, 'a') + end);
    RunResult r = run_services(
        longer,
        [] {
          open("init.dvx", 1, input);
          Text line;
          read_line(1, line);
        },
        128 * 1024);
    EXPECT_EQ(r.status, 5);
  }
}

// NUL bytes are dropped, not stored, yet they are read: a line may take at
// most 65,536 bytes of the file, its CR included, so that a file of NUL bytes
// without end (init.dvx a link to /dev/zero) ends the run at once.
TEST(LineInput, ALineMayTake65536BytesOfTheFileNulBytesCounted) {
  struct Case {
    std::string file;
    int status;
    size_t stored;  // when the line is read
  };
  const std::vector<Case> cases = {
      {std::string(65535, '\0') + "\r\n", 0, 0},
      {std::string(65536, '\0') + "\r\n", 5, 0},
      {std::string(40000, '\0') + std::string(25535, 'a') + "\r\n", 0, 25535},
      {std::string(40000, '\0') + std::string(25536, 'a') + "\r\n", 5, 0},
      {std::string(70000, '\0'), 5, 0},  // no line end, no end of the file within the limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.size());
    FakeDos dos;
    dos.redirect(false, true);
    dos.add_file("INIT.DVX", c.file);
    Text line;
    RunResult r = run_services(
        dos,
        [&] {
          open("init.dvx", 1, input);
          read_line(1, line);
        },
        128 * 1024);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 5) {
      EXPECT_EQ(r.console, report("Unzul\x84ssiger Funktionsaufruf"));
      // it stopped at the limit, not at the end of the file
      EXPECT_LE(dos.calls("read").size(), 65536u / 512 + 1);
    } else {
      EXPECT_EQ(str(line), std::string(c.stored, 'a'));
    }
  }
}

TEST(LineInput, ALineThatDoesNotFitTheFreeSpaceRaises14) {
  FakeDos dos;
  dos.add_file("INIT.DVX", "short\r\n" + std::string(1000, 'x') + "\r\n");
  Text line;
  RunResult r = run_services(
      dos,
      [&] {
        open("init.dvx", 1, input);
        read_line(1, line);
        EXPECT_EQ(str(line), "short");
        read_line(1, line);
      },
      512);
  EXPECT_EQ(r.status, 14);
  EXPECT_EQ(str(line), "short") << "the variable keeps its value";
}

// A line exactly as long as the free text space still fits; one byte more
// raises 14 rather than landing past the end of the space.
struct FitCase {
  uint32_t beyond_free;  // the line's bytes beyond what is free
  int status;
};

class LineInFreeSpace : public ::testing::TestWithParam<FitCase> {};

TEST_P(LineInFreeSpace, FitsToTheLastByte) {
  FakeDos dos;
  size_t length = 0;
  Text line;
  RunResult r = run_services(
      dos,
      [&] {
        length = text_space_unused() + GetParam().beyond_free;
        dos.add_file("INIT.DVX", std::string(length, 'f') + "\r\n");
        open("init.dvx", 1, input);
        read_line(1, line);
        EXPECT_EQ(text_space_unused(), 0u);
      },
      1024);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(str(line), GetParam().status == 0 ? std::string(length, 'f') : "");
}

INSTANTIATE_TEST_SUITE_P(Edges, LineInFreeSpace, ::testing::Values(FitCase{0, 0}, FitCase{1, 14}));

TEST(LineInput, ReadingLinesDoesNotLeakSpace) {
  FakeDos dos;
  std::string file;
  for (int i = 0; i < 2000; ++i) file += std::string(static_cast<size_t>(i % 90), 'z') + "\r\n";
  dos.add_file("INIT.DVX", file);
  RunResult r = run_services(
      dos,
      [] {
        const uint32_t at_start = text_space_unused();
        {
          open("init.dvx", 1, input);
          Text line;
          int n = 0;
          while (at_end_of_data(1) == 0) {
            read_line(1, line);
            ASSERT_EQ(line.length(), n % 90);
            ++n;
          }
          EXPECT_EQ(n, 2000);
        }
        EXPECT_EQ(text_space_unused(), at_start);
      },
      1024);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace dvx::test
