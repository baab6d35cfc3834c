// The native entry point: the POSIX services, the text space, then the run.
#include <cstdint>

#include "../../rt/services.hpp"
#include "../../run/run_update.hpp"
#include "posix_dos.hpp"

#ifndef DVXKU_TEXT_SPACE_BYTES
#define DVXKU_TEXT_SPACE_BYTES (256 * 1024)
#endif

namespace {
alignas(4) uint8_t text_space[DVXKU_TEXT_SPACE_BYTES];
}

int main(int argc, char** argv) {
  // Lives until the process ends through end_process, which never returns.
  static dvx::PosixDos dos(argc, argv);
  dvx::start_services(dos, dvx::ServiceMemory{text_space, sizeof text_space});
  dvx::run_update();
}
