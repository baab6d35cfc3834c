// Binary32 arithmetic on bit patterns, in 32-bit integer arithmetic alone:
// what the tool computes with its numbers, for a build whose processor has
// no floating-point unit (DVXKU.COM runs on a 386 without a 387).
//
// Every result is the one an SSE unit gives: rounded to nearest, ties to
// even; subnormals kept as they are; overflow to infinity; a NaN operand
// handed on quieted (the first one when both are NaNs); an invalid
// operation (infinity minus infinity, 0/0, infinity/infinity) gives the
// default NaN FFC00000h. No exception flags are kept: nothing asks for them.
#pragma once

#include <stdint.h>

namespace dvx::soft_float {

inline constexpr uint32_t sign_bit = 0x80000000u;
inline constexpr uint32_t infinity = 0x7F800000u;
inline constexpr uint32_t quiet_bit = 0x00400000u;
inline constexpr uint32_t default_nan = 0xFFC00000u;

constexpr bool is_nan(uint32_t a) {
  return (a & ~sign_bit) > infinity;
}

// Shifts right; a bit shifted out sets the lowest bit, so that rounding
// still sees that the value lies above what is left.
constexpr uint32_t shift_right_sticky(uint32_t sig, int count) {
  if (count <= 0) return sig;
  if (count >= 31) return sig != 0 ? 1u : 0u;
  return (sig >> count) | ((sig << (32 - count)) != 0 ? 1u : 0u);
}

// The binary32 nearest to sig * 2^(exponent - 157), ties to even: with the
// highest bit of sig at bit 30, `exponent` is the biased exponent of the
// result and the seven bits below the 24 that are kept decide the rounding.
// sig must be nonzero and below 2^31.
constexpr uint32_t round_and_pack(bool negative, int exponent, uint32_t sig) {
  const uint32_t sign = negative ? sign_bit : 0u;
  const int shift = __builtin_clz(sig) - 1;
  sig <<= shift;
  exponent -= shift;
  if (exponent < 1) {
    // Below the normal range: the subnormal with the same scale.
    sig = shift_right_sticky(sig, 1 - exponent);
    exponent = 1;
  }
  if (exponent >= 0xFF) return sign | infinity;
  const uint32_t rest = sig & 0x7Fu;
  uint32_t kept = sig >> 7;
  if (rest > 0x40u || (rest == 0x40u && (kept & 1u) != 0)) ++kept;
  // The leading one of `kept` adds one to the exponent field, and a carry
  // out of it one more: 1.11..1 rounded up is the next power of two, the
  // largest subnormal rounded up the smallest normal number, and the
  // largest finite number rounded up infinity.
  return sign | ((static_cast<uint32_t>(exponent - 1) << 23) + kept);
}

// The binary32 nearest to i, ties to even (exact up to 2^24 in magnitude).
constexpr uint32_t from_int32(int32_t i) {
  if (i == 0) return 0;
  const bool negative = i < 0;
  const uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(i) : static_cast<uint32_t>(i);
  // Only -2^31 reaches bit 31; halved it loses nothing.
  if ((magnitude & sign_bit) != 0) return round_and_pack(true, 158, magnitude >> 1);
  return round_and_pack(negative, 157, magnitude);
}

// a + b, any two binary32 values.
uint32_t add_in_full(uint32_t a, uint32_t b);

// a + b, the same bits, without a call for what a counted loop does on
// every turn: 1 added to a whole number a from 1 to 2^24 - 1. The 1 goes
// into the last place of a's significand, 2^(150 - exponent field); a
// carry out of the significand into the exponent field is what the sum
// makes of it, 2^24 included.
inline uint32_t add(uint32_t a, uint32_t b) {
  constexpr uint32_t one = 0x3F800000u;
  constexpr uint32_t two_to_24 = 0x4B800000u;
  if (b == one && a - one < two_to_24 - one) {
    const uint32_t last_place = 1u << (150 - (a >> 23));
    if ((a & (last_place - 1u)) == 0) return a + last_place;  // a is whole
  }
  return add_in_full(a, b);
}
// a / b.
uint32_t divide(uint32_t a, uint32_t b);

constexpr bool is_zero(uint32_t a) {
  return (a & ~sign_bit) == 0;
}

// Whether a < b; false when either is a NaN. +0 and -0 are equal.
constexpr bool less(uint32_t a, uint32_t b) {
  // Two numbers without a sign bit order as their bits; b above infinity
  // is a NaN, and so is a only where b is one too.
  if (((a | b) & sign_bit) == 0) return a < b && b <= infinity;
  if (is_nan(a) || is_nan(b)) return false;
  if (is_zero(a) && is_zero(b)) return false;
  const bool negative_a = (a & sign_bit) != 0;
  const bool negative_b = (b & sign_bit) != 0;
  if (negative_a != negative_b) return negative_a;
  // Of two negative numbers the larger magnitude is the smaller number.
  return negative_a ? a > b : a < b;
}

// Whether a == b; false when either is a NaN. +0 and -0 are equal.
constexpr bool equal(uint32_t a, uint32_t b) {
  if (is_nan(a) || is_nan(b)) return false;
  return a == b || (is_zero(a) && is_zero(b));
}
}  // namespace dvx::soft_float
