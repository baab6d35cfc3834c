// The frame of the process: start-up, numbered failures and their report
// (which names the step of the logic that failed), the actions at the end
// of the run and the end of the process.
#pragma once

#include <stdint.h>

#include "dos.hpp"
#include "errors.hpp"

namespace dvx {

// Exit status after the start-up failure.
inline constexpr uint8_t startup_failure_status = 1;
// Exit status after an unknown option: a number no report uses.
inline constexpr uint8_t usage_error_status = 2;

// Runs once before the tool's logic: version check, critical-error handler,
// redirection test, break checking off. A DOS too old ends the process here.
void start_services(Dos& dos);

[[noreturn]] void raise_error(uint8_t number);
// The end without a failure: no report and no key; `status` is 0 after a
// run and usage_error_status after an unknown option.
[[noreturn]] void end_run(uint8_t status = 0);
[[noreturn]] void shut_down();

// What runs at every end of the run, failed or not, in the order added
// (the channel table's close of every channel). More than
// config::max_end_actions is error 5, raised at once.
using EndAction = void (*)();
void add_end_action(EndAction action);

// Turns a critical error that ended a DOS call into its error number and
// raises it.
[[noreturn]] void on_critical_error(const CriticalError& e);

// The code address of a failure report names the call of the tool's logic
// that failed. The logic marks each call with its step before making it.
inline constexpr uint16_t logic_segment = 0x1000;
// Inline, as a store: a call at each of the logic's many steps would cost
// DVXKU.COM more bytes than the store itself.
extern uint16_t marked_step;
inline void mark_step(uint16_t step) {
  marked_step = step;
}

// What the runtime's own modules need of the process.
Dos& dos();
DosVersion dos_version();
bool console_is_interactive();

}  // namespace dvx
