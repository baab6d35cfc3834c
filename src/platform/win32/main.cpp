// The Windows entry point: the Win32 services, the text space, then the run.
#include <cstdint>

#include "../../rt/runtime.hpp"
#include "../../run/run_update.hpp"
#include "dvxku_config.hpp"
#include "win32_dos.hpp"

namespace {
alignas(4) uint8_t text_space[dvx::config::hosted_text_space_bytes];
}

int main() {
  // The command line as the system keeps it, not the C runtime's words: the
  // tail is taken from it as it was typed, blanks and quotes included.
  // Lives until the process ends through end_process, which never returns.
  static dvx::Win32Dos dos(GetCommandLineA());
  dvx::start_runtime(dos, dvx::RuntimeMemory{text_space, sizeof text_space});
  dvx::run_update();
}
