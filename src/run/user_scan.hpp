#pragma once

#include "../rt/numbers.hpp"
#include "../rt/text.hpp"

namespace dvx {

// Reads every whole record of "users.dvx", reports each user of the mailbox
// on the console and writes a setuser line for it into "dvxku.imp". Gives
// the number of users written. Leaves both files open.
Number scan_users(const Text& mailbox_address);

// The console line for a selected user: " User-Eintrag ", the index, "/",
// the record count, four blanks.
void print_progress(Number index, Number record_count);

}  // namespace dvx
