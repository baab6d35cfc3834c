// The entry point of DVXKU.COM: the start-up code comes here once the
// machine is known to be fit, the stack is set and the data is cleared.
#include "../../rt/runtime.hpp"
#include "../../run/run_update.hpp"
#include "realmode_dos.hpp"

namespace {
dvx::RealModeDos dos;
}

extern "C" [[noreturn]] void dvx_main() {
  uint32_t size = static_cast<uint32_t>(dvx_text_space_end - dvx_text_space);
  dvx::start_runtime(dos, dvx::RuntimeMemory{dvx_text_space, size});
  dvx::run_update();
}
