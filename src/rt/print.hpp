// Printing lines of text and number items on an output channel.
#pragma once

#include <stdint.h>

#include "bytes.hpp"
#include "number_form.hpp"
#include "numbers.hpp"
#include "text.hpp"

namespace dvx {

struct Channel;

enum class PrintEnding : uint8_t { keep_position, end_of_line };

void begin_print(int16_t channel);
void print_text(const Text& text, PrintEnding ending);
// The number's text, one blank, then the ending.
void print_number(Number value, PrintEnding ending);

// A number item as print_number writes it, its text and the blank after
// it, made once for a number that a run prints on many lines.
struct NumberItem {
  explicit NumberItem(Number value);
  uint8_t bytes[max_number_text + 1];
  int16_t length;
};

// One print operation whose items are gathered here and handed to the
// channel together: the bytes print_text and print_number would write, in
// the same order, in fewer and larger pieces. For the short lines a run
// prints once per record; a long item simply goes out in more pieces.
class PrintLine {
 public:
  // begin_print on that channel.
  explicit PrintLine(int16_t channel);
  PrintLine(const PrintLine&) = delete;
  PrintLine& operator=(const PrintLine&) = delete;

  // Items keeping position.
  void text(const Text& text) { add(text.bytes(), text.length()); }
  void number(const NumberItem& number) { add(number.bytes, number.length); }
  // The last item, ending the line; everything gathered goes out.
  void end_line(const Text& text);

 private:
  void add(const uint8_t* bytes, int32_t count) {
    if (count > capacity - length_) {
      add_long(bytes, count);
      return;
    }
    copy_bytes(bytes_ + length_, bytes, static_cast<uint32_t>(count));
    length_ += count;
  }
  void add_long(const uint8_t* bytes, int32_t count);
  void write_out();

  static constexpr int32_t capacity = 64;
  Channel* channel_;
  uint8_t bytes_[capacity];
  int32_t length_ = 0;
};

}  // namespace dvx
