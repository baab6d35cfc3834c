// The printed form of a number: the sign position (a blank or "-") and the
// shortest decimal of up to seven significant digits that the binary32
// value rounds to, in fixed form or with an exponent, the same on every
// build.
#pragma once

#include <stdint.h>

#include "numbers.hpp"
#include "text.hpp"

namespace dvx {

// The sign position and the body of a number, without the trailing blank,
// into `out` (room for max_number_text bytes); gives the count.
inline constexpr int max_number_text = 16;
int format_number(Number value, char* out);

}  // namespace dvx
