#pragma once

#include <stdint.h>

#include "../rt/text.hpp"

namespace dvx {

// How many bytes of a call sign or mailbox address stay when it is cut at
// its first "." or NUL byte: the bytes before it, or all of them when that
// byte is the first one or there is none.
int16_t call_sign_length(const Text& value);

// Cuts a call sign or mailbox address at its first "." or NUL byte, when
// that byte is not the first one.
void trim_call_sign(Text& value);

// The same cut as a view of the value's own bytes, for a value that lives
// no longer than them (a field of the record just read): no text space.
Text trimmed_call_sign(const Text& value);

}  // namespace dvx
