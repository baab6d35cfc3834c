// Numbers are binary32; conversions to integers round to nearest, ties to
// even, and raise error 6 when the result does not fit.
#pragma once

#include <stdint.h>

namespace dvx {

using Number = float;

inline Number to_number(int16_t i) {
  return static_cast<Number>(i);
}
// Nearest binary32, ties to even (exact up to 2^24 in magnitude).
inline Number to_number(int32_t i) {
  return static_cast<Number>(i);
}

int16_t to_int16(Number x);
int32_t to_int32(Number x);

// Whether y is greater than x: the test of every counted loop.
inline bool greater_than(Number y, Number x) {
  return y > x;
}

}  // namespace dvx
