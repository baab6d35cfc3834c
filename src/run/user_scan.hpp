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
// it (the sign position, the digits, a blank). It is kept whole, and shows
// the index it is given: one past the last one by counting up its last
// digit in place, any other by writing its digits anew. A file of 2^31
// bytes holds 2^22 records, so seven digits always suffice and are the
// index's printed form.
class ProgressLine {
 public:
  explicit ProgressLine(Number record_count);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // From 1 on; most steps of one change the last digit alone.
  void show(int32_t index) {
    uint8_t& last = line_[digits_end_ - 1];
    if (index == shown_ + 1 && last != '9') {
      ++last;
      shown_ = index;
      return;
    }
    put_index(index);
  }
  // The digits of the present index.
  Text index_digits() const;
  void print(Channel& console) const;

 private:
  static constexpr int16_t head = 15;  // " User-Eintrag " and the sign position
  static constexpr int16_t most_digits = 7;
  void put_index(int32_t index);
  // What follows the digits: their blank, "/", the count's item, four
  // blanks, CR LF.
  void put_tail();

  NumberItem count_;
  uint8_t line_[head + most_digits + 2 + max_number_text + 1 + 4 + 2];
  int16_t digits_end_ = head;
  int16_t length_ = 0;
  int32_t shown_ = 0;
};

}  // namespace dvx
