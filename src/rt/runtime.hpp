// The runtime as a whole, started once by each platform's entry point.
#pragma once

#include <stdint.h>

#include "dos.hpp"

namespace dvx {

// Where the process gets its memory for text values.
struct RuntimeMemory {
  uint8_t* text_space;
  uint32_t text_space_size;
};

// The text space, the process frame (start_services, which may end the
// process on a DOS too old) and the channel table with its end step.
void start_runtime(Dos& dos, const RuntimeMemory& memory);

}  // namespace dvx
