// The native entry point: the POSIX services, the text space, then the run.
#include <cstdint>

#include "../../rt/runtime.hpp"
#include "../../run/run_update.hpp"
#include "dvxku_config.hpp"
#include "posix_dos.hpp"

namespace {
alignas(4) uint8_t text_space[dvx::config::hosted_text_space_bytes];
}

int main(int argc, char** argv) {
  // Lives until the process ends through end_process, which never returns.
  static dvx::PosixDos dos(argc, argv);
  dvx::start_runtime(dos, dvx::RuntimeMemory{text_space, sizeof text_space});
  dvx::run_update();
}
