#pragma once

namespace dvx {

// The tool's run from the console banner to the end of the process.
[[noreturn]] void run_update();

}  // namespace dvx
