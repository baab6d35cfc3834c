// What a run that ends well did that its operator would not expect: noted
// where it happens, told to the platform once the run has ended well, which
// says it where it can (standard error on the hosted builds) and never
// changes the console, the files or the status.
#pragma once

#include <stdint.h>

namespace dvx {

// The warnings' numbers, which the hosted table of their texts
// (src/platform/hosted/warnings.tsv) and the manual page use too: never
// renumbered.
namespace warning {
// init.dvx first: what it does to the address explains the others.
inline constexpr uint8_t init_not_plain = 1;   // a byte-order mark, LF line ends, blanks
inline constexpr uint8_t users_created = 2;    // users.dvx was missing and made empty
inline constexpr uint8_t users_tail = 3;       // the count: bytes of no whole record
inline constexpr uint8_t nobody_selected = 4;  // the count: the records users.dvx holds
inline constexpr uint8_t call_signs_cut = 5;   // the count: call signs of seven cut to six
inline constexpr uint8_t last = 5;
}  // namespace warning

// Whether the build notes warnings at all: DOS, which writes none, leaves
// their code out (DVXKU_NO_WARNINGS), so the tests to find them are made
// under `if (notes_warnings)`.
#if DVXKU_NO_WARNINGS
inline constexpr bool notes_warnings = false;
#else
inline constexpr bool notes_warnings = true;
#endif

void clear_noted_warnings();
void note_warning_now(uint8_t which, int32_t count);
void tell_noted_warnings();

// Forgets every warning noted, so that a later run starts clean.
inline void clear_warnings() {
  if (notes_warnings) clear_noted_warnings();
}
// Notes a warning with its count (0 where it has none); noted again, the
// later count holds.
inline void note_warning(uint8_t which, int32_t count) {
  if (notes_warnings) note_warning_now(which, count);
}
// Tells the platform each warning noted, in the order of their numbers.
inline void tell_warnings() {
  if (notes_warnings) tell_noted_warnings();
}

}  // namespace dvx
