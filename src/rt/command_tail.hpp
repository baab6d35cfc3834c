// The command tail, as DOS keeps it in the program segment prefix.
#pragma once

#include "text.hpp"

namespace dvx {

// The tail's words as they were typed: blanks at the start skipped, up to
// the first CR or NUL.
Text command_tail();

}  // namespace dvx
