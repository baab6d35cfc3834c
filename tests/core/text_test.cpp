// Text values: the command tail, the part and join operations with their
// errors, assignment, and the bounded text space.
#include "rt/text.hpp"

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "fake_dos.hpp"
#include "rt/command_tail.hpp"
#include "rt/services.hpp"

namespace dvx::test {
namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------------------
// Command tail

struct TailCase {
  std::string raw;  // the bytes DOS left at offset 0x81
  std::string expected;
};

class CommandTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(CommandTail, TakesTheArgumentAsTheToolSeesIt) {
  FakeDos dos;
  dos.set_command_tail(GetParam().raw);
  std::string got;
  std::string typed;
  RunResult r = run_services(dos, [&] {
    typed = str(command_tail());
    got = str(upper_case(command_tail()));
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(got, GetParam().expected) << "upper-cased, the address the run looks for";
  EXPECT_EQ(typed.size(), got.size()) << "the same bytes as typed";
}

TEST(CommandTailAsTyped, KeepsTheLetterCase) {
  FakeDos dos;
  dos.set_command_tail(" -Quiet Q1box\r");
  std::string typed;
  EXPECT_EQ(run_services(dos, [&] { typed = str(command_tail()); }).status, 0);
  EXPECT_EQ(typed, "-Quiet Q1box");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandTail,
    ::testing::Values(TailCase{"  q1box  \r", "Q1BOX  "}, TailCase{"q1box x\r", "Q1BOX X"},
                      TailCase{"\r", ""}, TailCase{"", ""}, TailCase{"    \r", ""},
                      TailCase{"\tq1box\r", "\tQ1BOX"}, TailCase{" \t x\r", "\t X"},
                      TailCase{"ab\0cd\r"s, "AB"}, TailCase{"ab\rcd\r", "AB"},
                      // only a to z change; the neighbours of the range and the
                      // code page's letters stay
                      TailCase{"`az{@AZ[\x84\x81\xff\x80\r", "`AZ{@AZ[\x84\x81\xff\x80"},
                      // no carriage return: the end of the 127-byte area ends it
                      TailCase{std::string(127, 'b'), std::string(127, 'B')},
                      TailCase{" " + std::string(200, 'c'), std::string(126, 'C')}));

TEST(CommandTailSpace, ATailThatDoesNotFitRaises14) {
  FakeDos dos;
  dos.set_command_tail("q1box\r");
  EXPECT_EQ(run_services(
                dos, [] { (void)command_tail(); }, 0)
                .status,
            14);
  FakeDos blanks;
  blanks.set_command_tail("   \r");
  EXPECT_EQ(run_services(
                blanks, [] { (void)command_tail(); }, 0)
                .status,
            0)
      << "an empty tail takes no space";
}

// ---------------------------------------------------------------------------
// Upper-case, parts, byte from code and repeated byte: result or error

struct OpCase {
  const char* what;
  std::function<Text()> op;
  std::string expected;  // when error is 0
  int error;
};

std::ostream& operator<<(std::ostream& os, const OpCase& c) {
  return os << c.what;
}

const Text& abc() {
  static const Text t = Text::constant("ABC");
  return t;
}

Text constant(const std::string& s) {
  // The cases' operands are fixed texts that take no space.
  static std::list<std::string> kept;
  kept.push_back(s);
  return Text::borrowed(reinterpret_cast<const uint8_t*>(kept.back().data()),
                        static_cast<int16_t>(kept.back().size()));
}

class TextOperation : public ::testing::TestWithParam<OpCase> {};

TEST_P(TextOperation, GivesItsResultOrRaises) {
  const OpCase& c = GetParam();
  std::string got;
  int status = status_of([&] { got = str(c.op()); }, 128 * 1024);
  EXPECT_EQ(status, c.error);
  if (c.error == 0) {
    // long results are not worth printing whole
    EXPECT_EQ(got.size(), c.expected.size());
    EXPECT_TRUE(got == c.expected) << ::testing::PrintToString(got.substr(0, 40));
  }
}

const Text boxaddress = Text::constant("BOXADDRESS Q1");
const Text xyz = Text::constant("XYZ");

INSTANTIATE_TEST_SUITE_P(
    Cases, TextOperation,
    ::testing::Values(
        OpCase{"upper", [] { return upper_case(constant("q1-box#7\x84z`{")); }, "Q1-BOX#7\x84Z`{",
               0},
        OpCase{"upper empty", [] { return upper_case(Text()); }, "", 0},
        OpCase{"left 0", [] { return left_part(abc(), 0); }, "", 0},
        OpCase{"left 2", [] { return left_part(abc(), 2); }, "AB", 0},
        OpCase{"left 3", [] { return left_part(abc(), 3); }, "ABC", 0},
        OpCase{"left 5", [] { return left_part(abc(), 5); }, "ABC", 0},
        OpCase{"left -1", [] { return left_part(abc(), -1); }, "", 5},
        OpCase{"right 2", [] { return right_part(boxaddress, 2); }, "Q1", 0},
        OpCase{"right 0", [] { return right_part(boxaddress, 0); }, "", 0},
        OpCase{"right 20", [] { return right_part(boxaddress, 20); }, "BOXADDRESS Q1", 0},
        OpCase{"right 13", [] { return right_part(boxaddress, 13); }, "BOXADDRESS Q1", 0},
        OpCase{"right -1", [] { return right_part(boxaddress, -1); }, "", 5},
        // the count is checked first, but either way the answer is 5
        OpCase{"repeat 6 NUL", [] { return repeated_byte(6, 0); }, std::string(6, '\0'), 0},
        OpCase{"repeat 3 x", [] { return repeated_byte(3, 'x'); }, "xxx", 0},
        OpCase{"repeat 0", [] { return repeated_byte(0, 'x'); }, "", 0},
        OpCase{"repeat -1", [] { return repeated_byte(-1, 'x'); }, "", 5},
        OpCase{"concat", [] { return concatenate(Text::constant("setuser "), constant("Q1ABC")); },
               "setuser Q1ABC", 0},
        OpCase{"concat empty", [] { return concatenate(Text(), Text()); }, "", 0},
        OpCase{"concat NUL", [] { return concatenate(constant("a\0"s), constant("\0b"s)); },
               "a\0\0b"s, 0},
        OpCase{"concat 32767",
               [] { return concatenate(repeated_byte(16384, 'a'), repeated_byte(16383, 'b')); },
               std::string(16384, 'a') + std::string(16383, 'b'), 0},
        OpCase{"concat 32768",
               [] { return concatenate(repeated_byte(16384, 'a'), repeated_byte(16384, 'b')); }, "",
               5}));

// ---------------------------------------------------------------------------
// Equality

struct EqualCase {
  std::string a, b;
  bool equal;
};

class Equal : public ::testing::TestWithParam<EqualCase> {};

TEST_P(Equal, SameBytesAndSameLength) {
  const EqualCase& c = GetParam();
  Text a = Text::borrowed(reinterpret_cast<const uint8_t*>(c.a.data()),
                          static_cast<int16_t>(c.a.size()));
  Text b = Text::borrowed(reinterpret_cast<const uint8_t*>(c.b.data()),
                          static_cast<int16_t>(c.b.size()));
  EXPECT_EQ(a == b, c.equal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Equal,
    ::testing::Values(EqualCase{"Q1BOX", "Q1BOX ", false}, EqualCase{"q1box", "Q1BOX", false},
                      EqualCase{"", "", true},
                      EqualCase{std::string(6, '\0'), "\0\0\0\0\0\0"s, true},
                      EqualCase{"AB", "ABC", false}, EqualCase{"AB\0"s, "AB", false},
                      // NUL bytes count like any other, and so does the length
                      EqualCase{std::string(5, '\0'), std::string(6, '\0'), false}));

// ---------------------------------------------------------------------------
// Errors leave the operands as they were

TEST(TextErrors, AFailingOperationLeavesItsOperands) {
  Text s, t, u;
  uint32_t free_before = 0;
  FakeDos dos;
  RunResult r = run_services(dos, [&] {
    s = text("abc");
    t = repeated_byte(20000, 'z');
    u = repeated_byte(20000, 'y');
    free_before = text_space_unused();
    s = concatenate(t, u);
  });
  EXPECT_EQ(r.status, 5);
  // the sum is checked before any space is taken
  EXPECT_EQ(text_space_unused(), free_before);
  EXPECT_EQ(str(s), "abc");
  EXPECT_EQ(str(t), std::string(20000, 'z'));
  EXPECT_EQ(str(u), std::string(20000, 'y'));
}

TEST(TextErrors, OutOfSpaceRaises14AndLeavesOperandsAndVariable) {
  // Each operation needs room for its result; with none left it raises 14
  // and the variable it was meant for keeps its value.
  const std::function<Text(const Text&)> ops[] = {
      [](const Text& s) { return upper_case(s); },
      [](const Text& s) { return left_part(s, 40); },
      [](const Text& s) { return right_part(s, 40); },
      [](const Text& s) { return concatenate(s, s); },
      [](const Text&) { return repeated_byte(40, 'x'); },
  };
  for (size_t i = 0; i < std::size(ops); ++i) {
    SCOPED_TRACE(i);
    Text operand, target;
    FakeDos dos;
    RunResult r = run_services(
        dos,
        [&] {
          operand = text(std::string(50, 'q'));
          target = text("old");
          // take every byte that is left
          Text filler = repeated_byte(static_cast<int16_t>(text_space_unused()), '#');
          ASSERT_EQ(text_space_unused(), 0u);
          target = ops[i](operand);
        },
        128);
    EXPECT_EQ(r.status, 14);
    EXPECT_EQ(str(operand), std::string(50, 'q'));
    EXPECT_EQ(str(target), "old");
    EXPECT_NE(r.console.find("Platz f\x81r Zeichenkette nicht ausreichend"), std::string::npos);
  }
}

TEST(TextErrors, EmptyResultsNeedNoSpace) {
  EXPECT_EQ(status_of(
                [] {
                  Text v;
                  v = left_part(xyz, 0);
                  v = right_part(xyz, 0);
                  v = repeated_byte(0, 'a');
                  v = upper_case(Text());
                  v = concatenate(Text(), Text());
                  EXPECT_TRUE(v.empty());
                },
                0),
            0);
}

// ---------------------------------------------------------------------------
// Assignment and the text space

TEST(Assign, CopiesAndTheCopiesAreIndependent) {
  EXPECT_EQ(status_of([] {
              Text a = text("one");
              Text b;
              b = a;
              a = text("two");
              EXPECT_EQ(str(b), "one");
              EXPECT_EQ(str(a), "two");
              b = b;
              EXPECT_EQ(str(b), "one");
              uint32_t before = text_space_unused();
              a = a;
              EXPECT_EQ(text_space_unused(), before);
            }),
            0);
}

TEST(Assign, AFailedAssignmentKeepsTheOldValue) {
  Text v;
  FakeDos dos;
  RunResult r = run_services(
      dos,
      [&] {
        v = text(std::string(50, 'k'));
        // 100 bytes would fit once the old 50 were gone, but the copy is
        // made first
        const std::string long_bytes(100, 'L');
        Text source = Text::borrowed(reinterpret_cast<const uint8_t*>(long_bytes.data()), 100);
        ASSERT_GT(text_space_unused() + 50, 100u);
        v = source;
      },
      128);
  EXPECT_EQ(r.status, 14);
  EXPECT_EQ(str(v), std::string(50, 'k'));
}

TEST(TextSpace, FreeingGivesTheSpaceBack) {
  // Many assignments of changing sizes to a few variables: once they are
  // gone, all the space is free again and a value of the largest size fits.
  FakeDos dos;
  RunResult r = run_services(
      dos,
      [&] {
        const uint32_t at_start = text_space_unused();
        {
          Text v[5];
          for (int i = 0; i < 20000; ++i) {
            int16_t n = static_cast<int16_t>((i * 7919) % 1500);
            Text& slot = v[i % 5];
            slot = concatenate(repeated_byte(static_cast<int16_t>(n / 2), 'a'),
                               repeated_byte(static_cast<int16_t>(n - n / 2), 'b'));
            ASSERT_EQ(slot.length(), n);
          }
        }
        EXPECT_EQ(text_space_unused(), at_start);
        Text largest = repeated_byte(max_text_length, 'x');
        EXPECT_EQ(largest.length(), max_text_length);
      },
      40000);
  EXPECT_EQ(r.status, 0);
}

// A block is split when what is left of it can be an unused block of its own
// (a header and the link to the next unused block, eight bytes); a smaller
// rest stays with the value. In a 512-byte space the first value can have
// 508 bytes.
struct SplitCase {
  int16_t first;        // bytes of the first value
  uint32_t free_after;  // text_space_unused() with it in place
  int16_t second;       // bytes of a value made next
  int status;
};

std::ostream& operator<<(std::ostream& os, const SplitCase& c) {
  return os << c.first << " then " << c.second;
}

class BlockSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(BlockSplit, TheRestServesTheNextValue) {
  const SplitCase& c = GetParam();
  uint32_t free_after = 0;
  bool second_made = false;
  FakeDos dos;
  RunResult r = run_services(
      dos,
      [&] {
        Text first = repeated_byte(c.first, 'a');
        free_after = text_space_unused();
        Text second = repeated_byte(c.second, 'b');
        second_made = true;
        EXPECT_EQ(str(first), std::string(static_cast<size_t>(c.first), 'a'));
        EXPECT_EQ(str(second), std::string(static_cast<size_t>(c.second), 'b'));
      },
      512);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(free_after, c.free_after);
  EXPECT_EQ(second_made, c.status == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BlockSplit,
    ::testing::Values(SplitCase{500, 4, 1, 0},     // a 504-byte block and a rest of 8
                      SplitCase{500, 4, 4, 0},     // the rest holds up to 4 bytes
                      SplitCase{500, 4, 5, 14},    // and no more
                      SplitCase{496, 8, 8, 0},     // a rest of 12
                      SplitCase{501, 0, 1, 14},    // a rest of 4 stays with the value
                      SplitCase{508, 0, 1, 14}));  // the whole space

TEST(TextSpace, ResultsOfOperationsAreFreedWithTheirVariables) {
  FakeDos dos;
  RunResult r = run_services(dos, [&] {
    const uint32_t at_start = text_space_unused();
    for (int i = 0; i < 1000; ++i) {
      Text s = text("  q1box  ");
      Text a = upper_case(s);
      Text b = right_part(left_part(a, 7), 5);
      Text c = concatenate(left_part(b, 2), right_part(b, 3));
      ASSERT_EQ(str(c), "Q1BOX");
    }
    EXPECT_EQ(text_space_unused(), at_start);
  });
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace dvx::test
