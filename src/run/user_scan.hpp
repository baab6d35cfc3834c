#pragma once

#include "../rt/number_form.hpp"
#include "../rt/numbers.hpp"
#include "../rt/print.hpp"
#include "../rt/text.hpp"

namespace dvx {

// Reads every whole record of "users.dvx", reports each user of the mailbox
// on the console and writes a setuser line for it into "dvxku.imp". Gives
// the number of users written. Leaves both files open.
Number scan_users(const Text& mailbox_address);

// The parts of a progress line that are the same on every line of a run.
struct ProgressParts {
  explicit ProgressParts(Number record_count);
  Text before;
  Text slash;
  Text after;
  NumberItem count;
};

// The console line for a selected user: " User-Eintrag ", the index, "/",
// the record count, four blanks.
void print_progress(Number index, Number record_count);
// The same with the parts made once for the run.
void print_progress(Number index, const ProgressParts& parts);

// The same lines for a run through the records, kept whole in one buffer:
// the text before the index, the index's digits, counted up in place on
// every record, and the rest (the count, the blanks, the line end), made
// once. A line goes to the console as it lies there, in the one write that
// print_progress makes of it.
class ProgressLine {
 public:
  // For the index 1.
  explicit ProgressLine(Number record_count);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The next record's index, one more.
  void count_up() { digits_.count_up(); }
  // print_progress for the present index, which is `index`: printed from
  // the parts, as print_progress does, once it has more digits than the
  // counter keeps.
  void print(Number index, Channel& console);

 private:
  // " User-Eintrag " and the sign position of the index.
  static constexpr int16_t head_length = 15;
  static constexpr int16_t digits_end = head_length + DecimalCounter::most_digits;
  // The index's blank, "/", the count's item, four blanks, CR LF.
  static constexpr int16_t most_after = 2 + max_number_text + 1 + 4 + 2;

  ProgressParts parts_;
  uint8_t bytes_[digits_end + most_after];
  DecimalCounter digits_;
  int16_t start_;  // where the head lies, before the digits
  int16_t end_;
};

}  // namespace dvx
