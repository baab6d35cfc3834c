// Reading a sequential input channel as a text file of lines.
#pragma once

#include <stdint.h>

#include "channels.hpp"
#include "text.hpp"

namespace dvx {

// The longest line that can be read, after NUL bytes are dropped.
inline constexpr int16_t max_line_length = 32766;
// The most bytes of the file that one line may take, NUL bytes and all: the
// bytes a line stores are limited above, the ones it drops by this, so that
// a file that never ends a line (a device that gives NUL bytes for ever)
// ends the run instead of holding it. Twice the stored limit and more: no
// line a text file holds meets it first.
inline constexpr int32_t max_line_bytes_read = 65536;

// -1 when no byte is left, 0 otherwise. Reads ahead but consumes nothing.
int16_t at_end_of_data(int16_t number);
void read_line(int16_t number, Text& line);

}  // namespace dvx
