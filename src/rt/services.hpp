// The frame of the process: start-up, numbered failures and their report,
// the end-of-run steps and the end of the process.
#pragma once

#include <stdint.h>

#include "dos.hpp"

namespace dvx {

// Error numbers the runtime raises.
namespace error {
inline constexpr uint8_t illegal_function_call = 5;
inline constexpr uint8_t overflow = 6;
inline constexpr uint8_t out_of_string_space = 14;
inline constexpr uint8_t device_timeout = 24;
inline constexpr uint8_t device_fault = 25;
inline constexpr uint8_t out_of_paper = 27;
inline constexpr uint8_t file_not_found = 53;
inline constexpr uint8_t device_io_error = 57;
inline constexpr uint8_t disk_full = 61;
inline constexpr uint8_t input_past_end = 62;
inline constexpr uint8_t too_many_files = 67;
inline constexpr uint8_t device_unavailable = 68;
inline constexpr uint8_t permission_denied = 70;
inline constexpr uint8_t disk_not_ready = 71;
inline constexpr uint8_t disk_media_error = 72;
inline constexpr uint8_t path_file_access_error = 75;
inline constexpr uint8_t path_not_found = 76;
}  // namespace error

// Exit status after the start-up failure.
inline constexpr uint8_t startup_failure_status = 1;
// Exit status after an unknown option: a number no report uses.
inline constexpr uint8_t usage_error_status = 2;

// Where the process gets its memory for text values.
struct ServiceMemory {
  uint8_t* text_space;
  uint32_t text_space_size;
};

// Runs once before the tool's logic: version check, critical-error handler,
// redirection test, break checking off, and the channel table's end step.
void start_services(Dos& dos, const ServiceMemory& memory);

[[noreturn]] void raise_error(uint8_t number);
// The end without a failure: no report and no key; `status` is 0 after a
// run and usage_error_status after an unknown option.
[[noreturn]] void end_run(uint8_t status = 0);
[[noreturn]] void shut_down();

using EndStep = void (*)();
void add_end_step(EndStep step);

// The text of an error number, NUL-terminated, in code page 437; "" for a
// number without text.
const char* error_text(uint8_t number);

// Turns a critical error that ended a DOS call into its error number and
// raises it.
[[noreturn]] void on_critical_error(const CriticalError& e);
// The error number a critical error is reported with.
uint8_t critical_error_number(const CriticalError& e, const DosVersion& version);

// The code address of a failure report names the call of the tool's logic
// that failed. The logic marks each call with its place before making it.
inline constexpr uint16_t logic_segment = 0x1000;
void at(uint16_t place);

// What the runtime's own modules need of the process.
Dos& dos();
DosVersion dos_version();
uint8_t last_error();
bool console_is_interactive();

}  // namespace dvx
