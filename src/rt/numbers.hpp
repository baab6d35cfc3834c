// Numbers are binary32. DVXKU.COM computes them in software, for it runs on
// a 386 without a coprocessor; the hosted builds use the processor's float
// unit unless built with DVXKU_SOFT_FLOAT, and either way the bits are the
// same. Conversions to integers round to nearest, ties to even, and raise
// error 6 when the result does not fit.
#pragma once

#include <stdint.h>

#if DVXKU_SOFT_FLOAT
#include "soft_float.hpp"
#endif

namespace dvx {

#if DVXKU_SOFT_FLOAT

// A binary32 value held as its bit pattern, with the arithmetic the tool
// does on it.
class Number {
 public:
  constexpr Number() = default;
  // The tool writes its constants as integers: a count starts at 0, an
  // index at 1, and 1 is what they grow by. They become bits when the tool
  // is compiled; an integer known only at run time goes through to_number.
  consteval Number(int32_t i) : bits_(soft_float::from_int32(i)) {}
#if __STDC_HOSTED__
  // Tests on a hosted build write their numbers as float literals; the bits
  // are taken as they are. DVXKU.COM has no float at all.
  constexpr Number(float f) : bits_(__builtin_bit_cast(uint32_t, f)) {}
#endif

  static constexpr Number from_bits(uint32_t bits) {
    Number n;
    n.bits_ = bits;
    return n;
  }
  constexpr uint32_t bits() const {
    return bits_;
  }

  friend Number operator+(Number a, Number b) {
    return from_bits(soft_float::add(a.bits_, b.bits_));
  }
  friend Number operator/(Number a, Number b) {
    return from_bits(soft_float::divide(a.bits_, b.bits_));
  }
  friend bool operator>(Number a, Number b) {
    return soft_float::less(b.bits_, a.bits_);
  }
  friend bool operator==(Number a, Number b) {
    return soft_float::equal(a.bits_, b.bits_);
  }

 private:
  uint32_t bits_ = 0;
};

constexpr uint32_t bits_of(Number x) {
  return x.bits();
}

#else

using Number = float;

constexpr uint32_t bits_of(Number x) {
  static_assert(sizeof(Number) == sizeof(uint32_t));
  return __builtin_bit_cast(uint32_t, x);
}

#endif

// Nearest binary32, ties to even (exact up to 2^24 in magnitude).
inline Number to_number(int32_t i) {
#if DVXKU_SOFT_FLOAT
  return Number::from_bits(soft_float::from_int32(i));
#else
  return static_cast<Number>(i);
#endif
}
inline Number to_number(int16_t i) {
  return to_number(int32_t{i});
}

// Whether y is greater than x: the test of every counted loop.
inline bool greater_than(Number y, Number x) {
  return y > x;
}

}  // namespace dvx
