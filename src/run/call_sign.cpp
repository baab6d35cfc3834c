#include "call_sign.hpp"

#include "../rt/services.hpp"
#include "steps.hpp"

namespace dvx {

void trim_call_sign(Text& value) {
  int16_t cut = 0;
  for (int16_t k = 1; k <= value.length(); ++k) {
    uint8_t b = value.at(k);
    if (b == '.' || b == 0) {
      cut = static_cast<int16_t>(k - 1);
      break;
    }
  }
  // A stop byte in the first place leaves the value as it is: an empty
  // record field stays six NUL bytes, which is how an empty home is told.
  if (cut > 0) {
    at(step::cut_call_sign);
    value = left_part(value, cut);
  }
}

}  // namespace dvx
