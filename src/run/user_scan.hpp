#pragma once

#include "../rt/channels.hpp"
#include "../rt/numbers.hpp"
#include "../rt/print.hpp"
#include "../rt/text.hpp"

namespace dvx {

// Reads every whole record of "users.dvx", reports each user of the mailbox
// on the console and writes a setuser line for it into "dvxku.imp". Gives
// the number of users written. Leaves both files open. A dry run writes the
// lines to the console instead, and neither creates users.dvx nor opens
// dvxku.imp.
Number scan_users(const Text& mailbox_address, bool dry_run = false);

// The console line for a selected record: " User-Eintrag ", the index, "/",
// the record count, four blanks, the line end, each number as PRINT writes
// it (the sign position, the digits, a blank). It is kept whole, the index
// counted up in its place from 1, one record at a time: a file of 2^31
// bytes holds 2^22 records, so seven digits always suffice and are the
// index's printed form.
class ProgressLine {
 public:
  explicit ProgressLine(Number record_count);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Most steps change the last digit alone.
  void count_up() {
    ++index_;
    uint8_t& last = line_[digits_end_ - 1];
    if (last != '9') {
      ++last;
      return;
    }
    carry();
  }
  // Counted up only when a line is shown, so that a run that shows none
  // (ALL) spends nothing on the index.
  void count_to(int32_t index) {
    while (index_ < index) count_up();
  }
  // The digits of the present index.
  Text index_digits() const;
  void print(Channel& console) const;

 private:
  static constexpr int16_t head = 15;  // " User-Eintrag " and the sign position
  static constexpr int16_t most_digits = 7;
  // What follows the digits: their blank, "/", the count's item, four
  // blanks, CR LF.
  void put_tail();
  void carry();

  NumberItem count_;
  uint8_t line_[head + most_digits + 2 + max_number_text + 1 + 4 + 2];
  int32_t index_ = 1;
  int16_t digits_end_ = head;
  int16_t length_ = 0;
};

}  // namespace dvx
