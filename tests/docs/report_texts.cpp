// Prints every report the runtime can give, as the code page 437 bytes it
// writes, so that the documentation test reads them from the code and a new
// report cannot go undocumented: one line "NUMBER<tab>TEXT" per error number
// that has a text.
#include <cstdint>
#include <cstdio>

#include "rt/services.hpp"

int main() {
  for (int n = 1; n <= 255; ++n) {
    const char* text = dvx::error_text(static_cast<uint8_t>(n));
    if (*text != 0) std::printf("%d\t%s\n", n, text);
  }
  return 0;
}
