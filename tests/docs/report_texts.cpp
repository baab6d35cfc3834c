// Prints every report the runtime can give and the exit status it ends
// with, as the code page 437 bytes the tool writes, so that the
// documentation test reads them from the code and a new report cannot go
// undocumented. One line per report, KIND<tab>STATUS<tab>TEXT:
//   error    an error number that has a text (the status is the number)
//   startup  the start-up failure
//   usage    the status of an unknown option (its message is the options')
#include <cstdint>
#include <cstdio>

#include "rt/errors.hpp"
#include "rt/services.hpp"

int main() {
  for (int n = 1; n <= 255; ++n) {
    const char* text = dvx::error_text(static_cast<uint8_t>(n));
    if (*text != 0) std::printf("error\t%d\t%s\n", n, text);
  }
  std::printf("startup\t%d\t%s\n", dvx::startup_failure_status, dvx::startup_failure_text());
  std::printf("usage\t%d\t\n", dvx::usage_error_status);
  return 0;
}
