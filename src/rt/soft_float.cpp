#include "soft_float.hpp"

namespace dvx::soft_float {

namespace {

constexpr uint32_t exponent_field(uint32_t a) {
  return (a >> 23) & 0xFFu;
}

// What an operation with a NaN operand gives: the first NaN, quieted.
constexpr uint32_t nan_of(uint32_t a, uint32_t b) {
  return (is_nan(a) ? a : b) | quiet_bit;
}

// A finite number is significand * 2^(scale - 150): the leading one is made
// explicit, and a subnormal, which has none, shares the scale of the
// smallest normal number.
constexpr int scale_of(uint32_t a) {
  const uint32_t field = exponent_field(a);
  return field == 0 ? 1 : static_cast<int>(field);
}

constexpr uint32_t significand_of(uint32_t a) {
  const uint32_t fraction = a & 0x7FFFFFu;
  return exponent_field(a) == 0 ? fraction : fraction | 0x800000u;
}

}  // namespace

uint32_t add_in_full(uint32_t a, uint32_t b) {
  if (is_nan(a) || is_nan(b)) return nan_of(a, b);
  const bool negative_a = (a & sign_bit) != 0;
  const bool negative_b = (b & sign_bit) != 0;
  if (exponent_field(a) == 0xFF) {
    return exponent_field(b) == 0xFF && negative_a != negative_b ? default_nan : a;
  }
  if (exponent_field(b) == 0xFF) return b;
  if (is_zero(a)) {
    // Zeros of opposite signs add up to +0.
    if (is_zero(b)) return negative_a == negative_b ? a : 0u;
    return b;
  }
  if (is_zero(b)) return a;

  // The larger magnitude first; for finite numbers the bits without the
  // sign order as the magnitudes do.
  if ((a & ~sign_bit) < (b & ~sign_bit)) {
    const uint32_t t = a;
    a = b;
    b = t;
  }
  const bool negative = (a & sign_bit) != 0;
  const int scale = scale_of(a);
  // Six bits of room below the significand for rounding, one above for the
  // carry of a sum (hence scale + 1 for round_and_pack, whose sig has seven
  // bits below); the smaller operand's bits shifted out are kept sticky.
  const uint32_t sig_a = significand_of(a) << 6;
  const uint32_t sig_b = shift_right_sticky(significand_of(b) << 6, scale - scale_of(b));
  if (negative_a == negative_b) return round_and_pack(negative, scale + 1, sig_a + sig_b);
  const uint32_t difference = sig_a - sig_b;
  if (difference == 0) return 0u;  // x - x is +0
  return round_and_pack(negative, scale + 1, difference);
}

uint32_t divide(uint32_t a, uint32_t b) {
  if (is_nan(a) || is_nan(b)) return nan_of(a, b);
  const uint32_t sign = (a ^ b) & sign_bit;
  if (exponent_field(a) == 0xFF) return exponent_field(b) == 0xFF ? default_nan : sign | infinity;
  if (exponent_field(b) == 0xFF) return sign;
  if (is_zero(b)) return is_zero(a) ? default_nan : sign | infinity;
  if (is_zero(a)) return sign;

  int exponent = scale_of(a) - scale_of(b) + 127;
  uint32_t remainder = significand_of(a);
  uint32_t divisor = significand_of(b);
  // Subnormals get their leading one at bit 23 too.
  while (remainder < 0x800000u) {
    remainder <<= 1;
    --exponent;
  }
  while (divisor < 0x800000u) {
    divisor <<= 1;
    ++exponent;
  }
  if (remainder < divisor) {
    remainder <<= 1;
    --exponent;
  }
  // Long division, one quotient bit a step: 31 bits of the quotient, which
  // lies in [1, 2), with the leading one at bit 30; the remainder stays
  // below 2^25.
  uint32_t quotient = 0;
  for (int i = 0; i < 31; ++i) {
    quotient <<= 1;
    if (remainder >= divisor) {
      remainder -= divisor;
      quotient |= 1u;
    }
    remainder <<= 1;
  }
  if (remainder != 0) quotient |= 1u;
  return round_and_pack(sign != 0, exponent, quotient);
}

}  // namespace dvx::soft_float
