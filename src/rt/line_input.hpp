// Reading a sequential input channel as a text file of lines.
#pragma once

#include <stdint.h>

#include "channels.hpp"
#include "text.hpp"

namespace dvx {

// The longest line that can be read, after NUL bytes are dropped.
inline constexpr int16_t max_line_length = 32766;

// -1 when no byte is left, 0 otherwise. Reads ahead but consumes nothing.
int16_t at_end_of_data(int16_t number);
void read_line(int16_t number, Text& line);

}  // namespace dvx
