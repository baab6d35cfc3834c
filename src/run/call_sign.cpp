#include "call_sign.hpp"

#include "../rt/services.hpp"
#include "steps.hpp"

namespace dvx {

namespace {

bool stops(uint8_t b) {
  return b == '.' || b == 0;
}

}  // namespace

int16_t call_sign_length(const Text& value) {
  const uint8_t* bytes = value.bytes();
  const int16_t length = value.length();
  // Only the first stop byte counts, and one in the first place leaves the
  // value as it is: an empty record field stays six NUL bytes, which is how
  // an empty home is told.
  if (length == 0 || stops(bytes[0])) return length;
  for (int16_t k = 1; k < length; ++k) {
    if (stops(bytes[k])) return k;
  }
  return length;
}

void trim_call_sign(Text& value) {
  int16_t cut = call_sign_length(value);
  if (cut < value.length()) {
    mark_step(step::cut_call_sign);
    value = left_part(value, cut);
  }
}

Text trimmed_call_sign(const Text& value) {
  return left_view(value, call_sign_length(value));
}

}  // namespace dvx
