// A print operation gathered in a PrintLine: the bytes, the blocks they reach
// the file in and the point where a full disk stops the run are those of the
// same items printed one by one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_dos.hpp"
#include "rt/print.hpp"
#include "test_helpers.hpp"

namespace dvx::test {
namespace {

struct Item {
  bool number;
  std::string text;
  Number value;
};

Item txt(std::string s) {
  return Item{false, std::move(s), 0};
}
Item num(Number v) {
  return Item{true, {}, v};
}

using Line = std::vector<Item>;

// Prints the line on `channel`, gathered or item by item; the last item ends it.
void print_line(int16_t channel, const Line& line, bool gathered) {
  std::vector<Text> texts;
  for (const Item& item : line) texts.push_back(item.number ? Text() : text(item.text));
  if (!gathered) {
    begin_print(channel);
    for (size_t i = 0; i < line.size(); ++i) {
      PrintEnding ending =
          i + 1 == line.size() ? PrintEnding::end_of_line : PrintEnding::keep_position;
      if (line[i].number) {
        print_number(line[i].value, ending);
      } else {
        print_text(texts[i], ending);
      }
    }
    return;
  }
  PrintLine out(channel);
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i].number) {
      out.number(NumberItem(line[i].value));
    } else {
      out.text(texts[i]);
    }
  }
  out.end_line(texts.back());
}

// Lines ending in a text item, as the tool's lines do: short ones, items
// around the size of what is gathered at a time, and lines longer than a
// file block.
const std::vector<Line>& lines() {
  static const std::vector<Line> all = {
      {txt("")},
      {txt(" User-Eintrag "), num(5), txt("/"), num(100), txt("    ")},
      {txt("setuser "), txt("Q1ABC"), txt(" forward "), txt("Q1BOX")},
      {num(1.953125f), num(-0.5f), txt("")},
      {txt(std::string(63, 'a')), txt("b"), txt(std::string(2, 'c'))},
      {txt(std::string(64, 'd')), txt(std::string(65, 'e'))},
      {txt(pattern(300)), num(12345678), txt(pattern(700, 1))},
      {txt(every_byte()), txt("\xFF\xFF"), txt("tail")},
  };
  return all;
}

TEST(PrintLine, TheSameBytesOnTheConsoleAndInAFile) {
  for (size_t n = 0; n < lines().size(); ++n) {
    SCOPED_TRACE(n);
    std::string console[2];
    std::vector<uint8_t> file[2];
    Calls writes[2];
    for (int gathered = 0; gathered < 2; ++gathered) {
      FakeDos dos;
      RunResult r = run_services(dos, [&] {
        open("cons:", 3, output);
        open("out.txt", 2, output);
        for (int i = 0; i < 3; ++i) {
          print_line(3, lines()[n], gathered != 0);
          print_line(2, lines()[n], gathered != 0);
        }
        close_all_channels();
      });
      ASSERT_EQ(r.status, 0);
      console[gathered] = r.console;
      file[gathered] = dos.file_bytes("OUT.TXT");
      writes[gathered] = dos.calls("write");
    }
    EXPECT_EQ(console[1], console[0]);
    EXPECT_EQ(file[1], file[0]);
    EXPECT_EQ(writes[1], writes[0]) << "the same blocks";
  }
}

TEST(PrintLine, AFullDiskStopsTheRunAtTheSameLine) {
  const Line line = {txt("setuser "), txt("Q1ABC"), txt(" forward "), txt("Q1BOX")};
  for (int nth : {1, 2, 7}) {
    SCOPED_TRACE(nth);
    std::string console[2];
    std::vector<uint8_t> file[2];
    int status[2];
    for (int gathered = 0; gathered < 2; ++gathered) {
      FakeDos dos;
      dos.redirect(false, true);
      dos.short_write(nth, 100);
      RunResult r = run_services(dos, [&] {
        open("cons:", 3, output);
        open("dvxku.imp", 2, output);
        for (int i = 0; i < 200; ++i) {
          begin_print(3);
          print_number(to_number(i), PrintEnding::end_of_line);
          print_line(2, line, gathered != 0);
        }
        close_all_channels();
      });
      status[gathered] = r.status;
      console[gathered] = r.console;
      file[gathered] = dos.file_bytes("DVXKU.IMP");
    }
    EXPECT_EQ(status[0], 61);
    EXPECT_EQ(status[1], status[0]);
    EXPECT_EQ(console[1], console[0]) << "stopped after the same console line";
    EXPECT_EQ(file[1], file[0]);
  }
}

}  // namespace
}  // namespace dvx::test
