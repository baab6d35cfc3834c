// The printed form of a number: the sign position (a blank or "-") and the
// shortest decimal of up to seven significant digits that the binary32
// value rounds to, in fixed form or with an exponent, the same on every
// build.
#pragma once

#include <stdint.h>

#include "numbers.hpp"
#include "text.hpp"

namespace dvx {

// The sign position and the body of a number, without the trailing blank.
Text number_text(Number value);

// The same bytes into `out` (room for max_number_text bytes); gives the count.
inline constexpr int max_number_text = 16;
int format_number(Number value, char* out);
// The same again, always by the exact decimal expansion of the value, which
// format_number spares the whole numbers of up to seven digits: the way
// every other value takes, and the one those digits are held against.
int format_number_in_full(Number value, char* out);

// The digits of a whole number counted up from 1, one at a time, kept in
// place in the caller's bytes: for a loop that prints its counter on some
// of its turns and counts it on all of them. While the number has at most
// seven digits they are the body of its printed form, what format_number
// gives it after the sign position (a unit test holds them against the
// exact expansion for every number the counter reaches, to 10,000,000 and
// past it); from 10,000,000 on the form has an exponent, and the counter
// says it has stopped: its digits then mean nothing, and the caller prints
// the number itself.
class DecimalCounter {
 public:
  static constexpr int16_t most_digits = 7;
  // The digits end just before `end`; the seven bytes before it are the
  // counter's.
  explicit DecimalCounter(uint8_t* end) : end_(end), first_(end - 1) { *first_ = '1'; }
  DecimalCounter(const DecimalCounter&) = delete;
  DecimalCounter& operator=(const DecimalCounter&) = delete;

  // One more: nines become zeros, then one digit goes up, or a 1 goes in
  // front.
  void count_up() {
    uint8_t* p = end_ - 1;
    while (*p == '9') {
      *p = '0';
      if (p == first_) {
        if (first_ == end_ - most_digits) {
          stopped_ = true;
        } else {
          *--first_ = '1';
        }
        return;
      }
      --p;
    }
    ++*p;
  }
  bool stopped() const { return stopped_; }
  const uint8_t* first() const { return first_; }
  int16_t length() const { return static_cast<int16_t>(end_ - first_); }

 private:
  uint8_t* end_;
  uint8_t* first_;
  bool stopped_ = false;
};

}  // namespace dvx
