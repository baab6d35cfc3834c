#pragma once

#include "../rt/text.hpp"

namespace dvx {

// Cuts a call sign or mailbox address at its first "." or NUL byte, when
// that byte is not the first one.
void trim_call_sign(Text& value);

}  // namespace dvx
