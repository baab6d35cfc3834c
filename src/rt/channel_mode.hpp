#pragma once

#include <stdint.h>

namespace dvx {

// The three ways a channel is open; the open rules tell them apart too.
enum class ChannelMode : uint8_t { sequential_input, sequential_output, random };

}  // namespace dvx
