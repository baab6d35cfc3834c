// The software binary32 arithmetic against the processor's own: on x86-64
// every float operation is an SSE instruction that rounds to binary32 as it
// goes, so the two must give the same bits for every operation the tool
// uses, on edge values, on the tool's own numbers and on a few million
// random patterns.
#include "rt/soft_float.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace dvx::test {
namespace {

#if defined(__x86_64__)

float as_float(uint32_t bits) {
  return std::bit_cast<float>(bits);
}
uint32_t as_bits(float f) {
  return std::bit_cast<uint32_t>(f);
}

// The instructions themselves, so that the operand order (which decides
// which NaN comes out) is the one written here and not the compiler's.
uint32_t hardware_add(uint32_t a, uint32_t b) {
  float x = as_float(a);
  const float y = as_float(b);
  asm("addss %1, %0" : "+x"(x) : "x"(y));
  return as_bits(x);
}

uint32_t hardware_divide(uint32_t a, uint32_t b) {
  float x = as_float(a);
  const float y = as_float(b);
  asm("divss %1, %0" : "+x"(x) : "x"(y));
  return as_bits(x);
}

uint32_t hardware_from_int32(int32_t i) {
  float x;
  asm("cvtsi2ssl %1, %0" : "=x"(x) : "r"(i));
  return as_bits(x);
}

bool hardware_less(uint32_t a, uint32_t b) {
  return as_float(a) < as_float(b);
}

bool hardware_equal(uint32_t a, uint32_t b) {
  return as_float(a) == as_float(b);
}

// Counts the cases where software and hardware differ and keeps the first
// few for the report.
class Differences {
 public:
  void bits(const char* what, uint32_t a, uint32_t b, uint32_t soft, uint32_t hard) {
    ++checked_;
    if (soft == hard) return;
    note("%s(%08X, %08X): software %08X, hardware %08X", what, a, b, soft, hard);
  }
  void truth(const char* what, uint32_t a, uint32_t b, bool soft, bool hard) {
    ++checked_;
    if (soft == hard) return;
    note("%s(%08X, %08X): software %d, hardware %d", what, a, b, soft, hard);
  }
  void conversion(int32_t i, uint32_t soft, uint32_t hard) {
    ++checked_;
    if (soft == hard) return;
    note("from_int32(%d): software %08X, hardware %08X", i, soft, hard);
  }
  // Every operation the tool uses on one pair, in both orders.
  void all_on(uint32_t a, uint32_t b) {
    bits("add", a, b, soft_float::add(a, b), hardware_add(a, b));
    bits("add", b, a, soft_float::add(b, a), hardware_add(b, a));
    bits("divide", a, b, soft_float::divide(a, b), hardware_divide(a, b));
    bits("divide", b, a, soft_float::divide(b, a), hardware_divide(b, a));
    truth("less", a, b, soft_float::less(a, b), hardware_less(a, b));
    truth("less", b, a, soft_float::less(b, a), hardware_less(b, a));
    truth("equal", a, b, soft_float::equal(a, b), hardware_equal(a, b));
  }

  void from_int32_of(int32_t i) {
    conversion(i, soft_float::from_int32(i), hardware_from_int32(i));
  }

  long checked() const { return checked_; }
  long count() const { return count_; }
  std::string report() const { return first_ + (count_ > 10 ? "...\n" : ""); }

 private:
  template <typename... Args>
  void note(const char* format, Args... args) {
    if (++count_ > 10) return;
    char line[160];
    std::snprintf(line, sizeof line, format, args...);
    first_ += line;
    first_ += '\n';
  }

  long checked_ = 0;
  long count_ = 0;
  std::string first_;
};

#define EXPECT_NO_DIFFERENCES(d)               \
  do {                                         \
    EXPECT_GT((d).checked(), 0);               \
    EXPECT_EQ((d).count(), 0) << (d).report(); \
  } while (0)

constexpr uint32_t sign = 0x80000000u;

// Values where the rules change: zeros, subnormals, the normal limits,
// infinities, NaNs quiet and signalling with payloads, every power of two,
// the neighbours of 1 and of 2^24, and the numbers the tool works with.
std::vector<uint32_t> edge_values() {
  std::vector<uint32_t> v = {
      0x00000000u, 0x00000001u, 0x00000002u, 0x00000003u, 0x00400000u, 0x007FFFFFu,
      0x007FFFFEu, 0x00800000u, 0x00800001u, 0x00FFFFFFu, 0x3F7FFFFFu, 0x3F800001u,
      0x3F800003u, 0x3FC00000u, 0x3FFFFFFFu, 0x40400000u, 0x3FFA0000u,  // 1.953125
      0x4B7FFFFFu, 0x4B800001u, 0x4B800003u, 0x4F000000u, 0x4EFFFFFFu, 0x7F7FFFFFu,
      0x7F7FFFFEu, 0x7F000000u, 0x7F800000u, 0x7FC00000u, 0x7FC12345u, 0x7FFFFFFFu,
      0x7F800001u, 0x7FA00000u, 0x7FB54321u, 0x33800000u, 0x33800001u, 0x33FFFFFFu,
  };
  for (uint32_t field = 1; field < 0xFF; ++field) {
    v.push_back(field << 23);                                     // a power of two
    if (field % 16 == 3) v.push_back((field << 23) | 0x7FFFFFu);  // just below the next
  }
  const size_t positive = v.size();
  for (size_t i = 0; i < positive; ++i) v.push_back(v[i] | sign);
  return v;
}

TEST(SoftFloat, EdgeValuesGiveTheHardwaresBits) {
  const std::vector<uint32_t> v = edge_values();
  Differences d;
  for (size_t i = 0; i < v.size(); ++i) {
    for (size_t j = i; j < v.size(); ++j) d.all_on(v[i], v[j]);
  }
  EXPECT_NO_DIFFERENCES(d);
}

// 32 random bits (mt19937 gives them in a wider type).
uint32_t any_bits(std::mt19937& random) {
  return static_cast<uint32_t>(random());
}

// The sign, the exponent field and the fraction each drawn as told.
uint32_t pattern(std::mt19937& random, uint32_t field_low, uint32_t field_high) {
  const uint32_t field = std::uniform_int_distribution<uint32_t>(field_low, field_high)(random);
  return (any_bits(random) & sign) | (field << 23) | (any_bits(random) & 0x7FFFFFu);
}

TEST(SoftFloat, RandomPatternsGiveTheHardwaresBits) {
  std::mt19937 random(20240611);
  Differences d;
  // Any bits at all.
  for (int i = 0; i < 400000; ++i) d.all_on(any_bits(random), any_bits(random));
  // Exponents close together: long carries, cancellation, rounding ties.
  for (int i = 0; i < 400000; ++i) {
    const uint32_t a = pattern(random, 1, 254);
    const uint32_t field = (a >> 23) & 0xFFu;
    const uint32_t low = field < 3 ? 0 : field - 2;
    const uint32_t b = pattern(random, low, field > 251 ? 254 : field + 2);
    d.all_on(a, b);
    // b differs from -a in the last few bits only
    d.all_on(a, ((a ^ sign) & ~0xFu) | (any_bits(random) & 0xFu));
  }
  // Subnormals and small normals: results in the subnormal range.
  for (int i = 0; i < 200000; ++i) d.all_on(pattern(random, 0, 30), pattern(random, 0, 30));
  // Quotients near both ends of the range: underflow and overflow.
  for (int i = 0; i < 200000; ++i) {
    d.all_on(pattern(random, 0, 40), pattern(random, 100, 170));
    d.all_on(pattern(random, 200, 254), pattern(random, 0, 60));
  }
  EXPECT_NO_DIFFERENCES(d);
  EXPECT_GT(d.checked(), 5000000);
}

TEST(SoftFloat, IntegersConvertAsTheHardwareConverts) {
  std::mt19937 random(7);
  Differences d;
  for (int32_t i = INT16_MIN; i <= INT16_MAX; ++i) d.from_int32_of(i);
  // Around 2^24, where the conversion begins to round, and 2^31.
  for (int32_t base : {1 << 24, 1 << 25, 1 << 30}) {
    for (int32_t k = -70000; k <= 70000; ++k) {
      d.from_int32_of(base + k);
      d.from_int32_of(-(base + k));
    }
  }
  for (int32_t k = 0; k < 70000; ++k) {
    d.from_int32_of(INT32_MAX - k);
    d.from_int32_of(INT32_MIN + k);
  }
  for (int i = 0; i < 1000000; ++i) d.from_int32_of(static_cast<int32_t>(any_bits(random)));
  EXPECT_NO_DIFFERENCES(d);
}

// The tool's own numbers: a record count is a file length divided by 512,
// for every count a 32-bit file length can give, whole and with a part
// record; the record index and the user count grow from 1 by 1; the loop
// compares the index with the count.
TEST(SoftFloat, RecordCountsIndicesAndTheirComparisonGiveTheHardwaresBits) {
  std::mt19937 random(512);
  Differences d;
  const uint32_t record_length = soft_float::from_int32(512);
  for (int32_t k = 0; k <= (1 << 22) - 1; ++k) {
    const int32_t whole = k * 512;
    const int32_t part = whole + static_cast<int32_t>(any_bits(random) % 511) + 1;
    for (int32_t length : {whole, part}) {
      const uint32_t soft_length = soft_float::from_int32(length);
      const uint32_t hard_length = hardware_from_int32(length);
      d.conversion(length, soft_length, hard_length);
      d.bits("divide", soft_length, record_length, soft_float::divide(soft_length, record_length),
             hardware_divide(hard_length, record_length));
    }
  }
  for (int32_t r = 0; r < 512; ++r) {
    const int32_t length = INT32_MAX - r;
    d.bits("divide", soft_float::from_int32(length), record_length,
           soft_float::divide(soft_float::from_int32(length), record_length),
           hardware_divide(hardware_from_int32(length), record_length));
  }

  // Past 2^24 the sum stops growing: 2^24 + 1 rounds back to 2^24.
  const uint32_t one = soft_float::from_int32(1);
  const uint32_t counts[] = {soft_float::divide(soft_float::from_int32(1000), record_length),
                             soft_float::from_int32(1 << 22), 0x4B800000u};
  uint32_t soft_index = one;
  uint32_t hard_index = one;
  for (int32_t i = 1; i <= (1 << 24) + 4; ++i) {
    const uint32_t soft_next = soft_float::add(soft_index, one);
    const uint32_t hard_next = hardware_add(hard_index, one);
    d.bits("add", soft_index, one, soft_next, hard_next);
    if (i % 61 == 0 || i < 4 || i > (1 << 24) - 4) {
      for (uint32_t count : counts) {
        d.truth("less", count, soft_index, soft_float::less(count, soft_index),
                hardware_less(count, hard_index));
      }
    }
    soft_index = soft_next;
    hard_index = hard_next;
  }
  EXPECT_EQ(soft_index, 0x4B800000u);  // 2^24, where the count stays
  EXPECT_NO_DIFFERENCES(d);
}

#else

TEST(SoftFloat, NeedsAnSseUnitToCompareWith) {
  GTEST_SKIP() << "the comparison with the hardware is written for x86-64";
}

#endif

}  // namespace
}  // namespace dvx::test
