// Printing lines of text and number items on an output channel.
#pragma once

#include <stdint.h>

#include "numbers.hpp"
#include "text.hpp"

namespace dvx {

enum class PrintEnding : uint8_t { keep_position, end_of_line };

void begin_print(int16_t channel);
void print_text(const Text& text, PrintEnding ending);
// The number's text, one blank, then the ending.
void print_number(Number value, PrintEnding ending);

// The sign position and the body of a number, without the trailing blank.
Text number_text(Number value);

// The same bytes into `out` (room for max_number_text bytes); gives the count.
inline constexpr int max_number_text = 16;
int format_number(Number value, char* out);

}  // namespace dvx
