/*
 * Converts numbers to integers from their bits through soft_float, even in builds where Number is
 * a plain float.
 */
#include "numbers.hpp"

#include "services.hpp"
#include "soft_float.hpp"

namespace dvx {

int32_t to_int32(Number x) {
  int32_t r;
  if (!soft_float::to_int32(bits_of(x), r)) raise_error(error::overflow);
  return r;
}

int16_t to_int16(Number x) {
  int32_t r;
  // The range test reads r only after a successful conversion; 40000 passes the first test and
  // fails here.
  if (!soft_float::to_int32(bits_of(x), r) || r < -32768 || r > 32767) {
    raise_error(error::overflow);
  }
  return static_cast<int16_t>(r);
}

}  // namespace dvx
