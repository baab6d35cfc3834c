#pragma once

#include "../rt/text.hpp"

namespace dvx {

// The mailbox address, not yet trimmed: the upper-cased command tail when
// there is one, else the value of the last BOXADDRESS line of "init.dvx".
Text resolve_mailbox_address(const Text& command_tail);

}  // namespace dvx
