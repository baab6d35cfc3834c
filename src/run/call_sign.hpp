#pragma once

#include <stdint.h>

#include "../rt/text.hpp"

namespace dvx {

// How many bytes of a call sign or mailbox address stay when it is cut at
// its first "." or NUL byte: the bytes before it, or all of them when that
// byte is the first one or there is none.
int16_t call_sign_length(const Text& value);
// The same for bytes of a record field, inline for the record loop.
inline int16_t call_sign_length(const uint8_t* bytes, int16_t length) {
  auto stops = [](uint8_t b) { return b == '.' || b == 0; };
  // Only the first stop byte counts, and one in the first place leaves the
  // value as it is: an empty record field stays six NUL bytes, which is how
  // an empty home is told.
  if (length == 0 || stops(bytes[0])) return length;
#pragma GCC unroll 6
  // Unrolled where the length is known: the record loop cuts two fields of
  // every selected record, and a loop costs DOSBox more than the bytes.
  for (int16_t k = 1; k < length; ++k) {
    if (stops(bytes[k])) return k;
  }
  return length;
}

// A call sign field of seven characters, of which the import line takes six
// (the field is seven bytes wide). The record loop knows the length of the
// six it takes, so the field is looked at once.
inline bool call_sign_cut(const uint8_t* field, int16_t taken) {
  auto stops = [](uint8_t b) { return b == '.' || b == 0; };
  return taken == 6 && !stops(field[0]) && !stops(field[6]);
}
inline bool call_sign_cut(const uint8_t* field) {
  return call_sign_cut(field, call_sign_length(field, 6));
}

// Cuts a call sign or mailbox address at its first "." or NUL byte, when
// that byte is not the first one.
void trim_call_sign(Text& value);

}  // namespace dvx
