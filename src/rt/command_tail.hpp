// The command tail, as DOS keeps it in the program segment prefix.
#pragma once

#include "text.hpp"

namespace dvx {

// The tail's words, blanks at the start skipped, upper-cased.
Text command_tail();
// The same without the upper-casing, for naming a word as it was typed.
Text command_tail_as_typed();

}  // namespace dvx
