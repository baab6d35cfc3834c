#include "numbers.hpp"

#include "services.hpp"

namespace dvx {

namespace {

uint32_t bits_of(Number x) {
  static_assert(sizeof(Number) == sizeof(uint32_t));
  return __builtin_bit_cast(uint32_t, x);
}

// Rounds to an integer, ties to even, working on the bits so that the result
// does not depend on the floating-point unit. Gives false for an infinity, a
// NaN or a magnitude of 2^31 or more after rounding (except -2^31 itself).
bool round_to_int32(Number x, int32_t& out) {
  uint32_t bits = bits_of(x);
  bool negative = (bits >> 31) != 0;
  int exponent = static_cast<int>((bits >> 23) & 0xFF);
  uint32_t mantissa = bits & 0x7FFFFF;
  if (exponent == 0xFF) return false;  // infinity or NaN
  uint32_t magnitude;
  if (exponent == 0) {
    magnitude = 0;  // zero or subnormal, far below 0.5
  } else {
    mantissa |= 0x800000;
    int shift = exponent - 127 - 23;  // value = mantissa * 2^shift
    if (shift >= 0) {
      if (shift > 8) return false;  // 2^32 or more
      if (shift == 8 && mantissa > 0x800000) return false;
      magnitude = mantissa << shift;  // may be exactly 2^31
    } else if (shift < -25) {
      magnitude = 0;  // below 0.5
    } else {
      int s = -shift;
      uint32_t whole = mantissa >> s;
      uint32_t rest = mantissa & ((1u << s) - 1u);
      uint32_t half = 1u << (s - 1);
      if (rest > half || (rest == half && (whole & 1u) != 0)) ++whole;
      magnitude = whole;
    }
  }
  if (negative) {
    if (magnitude > 0x80000000u) return false;
    out = static_cast<int32_t>(0u - magnitude);
  } else {
    if (magnitude > 0x7FFFFFFFu) return false;
    out = static_cast<int32_t>(magnitude);
  }
  return true;
}

}  // namespace

int32_t to_int32(Number x) {
  int32_t r;
  if (!round_to_int32(x, r)) raise_error(error::overflow);
  return r;
}

int16_t to_int16(Number x) {
  int32_t r;
  if (!round_to_int32(x, r) || r < -32768 || r > 32767) raise_error(error::overflow);
  return static_cast<int16_t>(r);
}

}  // namespace dvx
