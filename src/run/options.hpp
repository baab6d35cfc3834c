// What the command tail asks of the run, read once before any file is
// opened: the usage, the version, a usage error with the word that caused
// it, a check of users.dvx, or a run with the address it names.
#pragma once

#include <stdint.h>

#include "../rt/text.hpp"

namespace dvx {

enum class Request : uint8_t { run, help, version, usage_error, check };

struct Options {
  Request request = Request::run;
  // A run: the tail in upper case, the address asked for; empty for the
  // mailbox's own (init.dvx), and ALL (once trimmed) for every user.
  Text address;
  // A usage error: the first word, as it was typed.
  Text word;
  // A run that writes the import lines to the console instead of dvxku.imp
  // and creates no file (-n, --dry-run, /N before the address).
  bool dry_run = false;
};

// Reads the command tail. The first word counts as an option only where it
// begins with "-" or "/", which no mailbox address does, in any letter
// case; after the dry run's option, the rest of the tail is read as the
// tail of a run. Marks its own steps: the tail and the options (0501), the address
// in upper case (0102).
Options read_options();

// The answer to a request that is no run, on the console: the usage, the
// version or the usage error. Ends the process: 0 after the usage or the
// version, usage_error_status after a usage error.
[[noreturn]] void answer(const Options& options);

}  // namespace dvx
