#pragma once

#include "../rt/text.hpp"

namespace dvx {

// The help and version requests and the words that look like options,
// answered before the run opens any file. A tail that is no option comes
// back; every other one ends the process here: 0 after help or version,
// usage_error_status after an unknown option.
void answer_options(const Text& command_tail);

}  // namespace dvx
