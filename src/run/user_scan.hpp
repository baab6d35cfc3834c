#pragma once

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

}  // namespace dvx
