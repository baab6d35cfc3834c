/*
 * Two file-wide arrays indexed by warning number hold what was noted and its latest count; a
 * number of 0 or past the last is dropped, so slot 0 never tells anything.
 */
#include "warnings.hpp"

#include "../rt/dos.hpp"
#include "../rt/services.hpp"

namespace dvx {

namespace {

bool noted[warning::last + 1] = {};
int32_t counts[warning::last + 1] = {};

}  // namespace

void clear_noted_warnings() {
  for (uint8_t i = 0; i <= warning::last; ++i) {
    noted[i] = false;
    counts[i] = 0;
  }
}

void note_warning_now(uint8_t which, int32_t count) {
  if (which == 0 || which > warning::last) return;
  noted[which] = true;
  counts[which] = count;
}

void tell_noted_warnings() {
  for (uint8_t i = 1; i <= warning::last; ++i) {
    if (noted[i]) dos().warn(i, counts[i]);
  }
}

}  // namespace dvx
