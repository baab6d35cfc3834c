// The POSIX failures in DOS terms: one row per errno.
#pragma once

#include "../hosted/hosted_dos.hpp"

namespace dvx {

// Every POSIX failure the tool can meet, in DOS terms.
DosFailure dos_failure_for_errno(int error_number);

}  // namespace dvx
