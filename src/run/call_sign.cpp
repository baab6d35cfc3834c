/*
 * Applies the byte-level cut to whole text values, and replaces a value only when the cut shortens
 * it.
 */
#include "call_sign.hpp"

#include "../rt/services.hpp"
#include "steps.hpp"

namespace dvx {

int16_t call_sign_length(const Text& value) {
  return call_sign_length(value.bytes(), value.length());
}

void trim_call_sign(Text& value) {
  int16_t cut = call_sign_length(value);
  if (cut < value.length()) {
    mark_step(step::cut_call_sign);
    value = left_part(value, cut);
  }
}

}  // namespace dvx
