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

Text trimmed_call_sign(const Text& value) {
  return left_view(value, call_sign_length(value));
}

}  // namespace dvx
