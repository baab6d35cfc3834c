// Numbers to integers: rounding to nearest with ties to even, and the ranges
// of the targets.
#include "rt/numbers.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "fake_dos.hpp"

namespace dvx::test {
namespace {

// When error is 0, expected is the integer the conversion must return. With another error,
// expected is not looked at and the rows leave it 0.
struct ToIntCase {
  float value;
  int32_t expected;  // when error is 0
  int error;
};

std::ostream& operator<<(std::ostream& os, const ToIntCase& c) {
  return os << c.value;
}

class ToInt16 : public ::testing::TestWithParam<ToIntCase> {};
class ToInt32 : public ::testing::TestWithParam<ToIntCase> {};

// Shared by both widths: a 16-bit result widens into the 32-bit got without changing its value.
// The -1 that got starts with is no row's expected value, so a conversion that delivers nothing
// cannot pass by chance.
template <typename Convert>
void expect_conversion(const ToIntCase& c, Convert convert) {
  int32_t got = -1;
  EXPECT_EQ(status_of([&] { got = convert(c.value); }), c.error);
  if (c.error == 0) {
    EXPECT_EQ(got, c.expected);
  }
}

TEST_P(ToInt16, RoundsHalfToEvenAndChecksTheRange) {
  expect_conversion(GetParam(), to_int16);
}

TEST_P(ToInt32, RoundsHalfToEvenAndChecksTheRange) {
  expect_conversion(GetParam(), to_int32);
}

constexpr float inf = std::numeric_limits<float>::infinity();
const float not_a_number = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, ToInt16,
    ::testing::Values(ToIntCase{0.5f, 0, 0}, ToIntCase{1.5f, 2, 0}, ToIntCase{2.5f, 2, 0},
                      ToIntCase{3.5f, 4, 0}, ToIntCase{-2.5f, -2, 0}, ToIntCase{-0.5f, 0, 0},
                      ToIntCase{-1.5f, -2, 0}, ToIntCase{0.49999997f, 0, 0},
                      ToIntCase{0.50000006f, 1, 0}, ToIntCase{2.4999998f, 2, 0},
                      ToIntCase{1e-40f, 0, 0}, ToIntCase{-0.0f, 0, 0}, ToIntCase{7.0f, 7, 0},
                      ToIntCase{32767.4f, 32767, 0}, ToIntCase{32767.5f, 0, 6},
                      ToIntCase{40000.0f, 0, 6}, ToIntCase{-32768.5f, -32768, 0},
                      ToIntCase{-32768.0f, -32768, 0}, ToIntCase{-32769.0f, 0, 6},
                      ToIntCase{1e10f, 0, 6}, ToIntCase{inf, 0, 6}, ToIntCase{-inf, 0, 6},
                      ToIntCase{not_a_number, 0, 6}));

// Halves still exist around 2^22, so ties are tested there: 4194304.5 goes down to the even
// 4194304, 4194305.5 up to 4194306. -2147483904 is the next binary32 below -2^31.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToInt32,
    ::testing::Values(ToIntCase{7.0f, 7, 0}, ToIntCase{2.5f, 2, 0}, ToIntCase{-3.5f, -4, 0},
                      ToIntCase{40000.0f, 40000, 0}, ToIntCase{4194304.5f, 4194304, 0},
                      ToIntCase{4194305.5f, 4194306, 0}, ToIntCase{16777216.0f, 16777216, 0},
                      // the largest binary32 below 2^31, and -2^31 itself
                      ToIntCase{2147483520.0f, 2147483520, 0},
                      ToIntCase{-2147483648.0f, INT32_MIN, 0}, ToIntCase{2147483648.0f, 0, 6},
                      ToIntCase{-2147483904.0f, 0, 6}, ToIntCase{3000000000.0f, 0, 6},
                      ToIntCase{4294967296.0f, 0, 6}, ToIntCase{-3e38f, 0, 6}, ToIntCase{inf, 0, 6},
                      ToIntCase{not_a_number, 0, 6}));

}  // namespace
}  // namespace dvx::test
