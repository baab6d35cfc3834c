#pragma once

namespace dvx {

// The check of users.dvx (--check): reads it without creating it and
// prints a summary on the console, one "key: value" a line, the users of
// each home mailbox last, most first. Writes no file. Ends the process.
[[noreturn]] void check_users();

}  // namespace dvx
