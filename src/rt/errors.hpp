// Every rule that turns a DOS outcome into an error number, and the texts of
// those numbers: the report's vocabulary in one place. Nothing here talks to
// DOS; the callers ask DOS what a rule needs and hand the answers in.
#pragma once

#include <stdint.h>

#include "channel_mode.hpp"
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

// The text of an error number, NUL-terminated, in code page 437; "" for a
// number without text.
const char* error_text(uint8_t number);
// The report of the one failure found before the tool's logic starts.
const char* startup_failure_text();

// Whether a rule may ask DOS for its extended error (function 59h): only
// DOS 3 and later have one.
constexpr bool has_extended_error(const DosVersion& version) {
  return version.major >= 3;
}

// The access rule, for a DOS call refused on an open file: a sharing or lock
// violation is 70, anything else 75. `extended` is what function 59h said
// (0 before DOS 3, which has no such call).
uint8_t access_rule_error(uint8_t extended);

// A call on an open file that DOS refused for want of room on the disk
// (insufficient disk space: a platform's close that writes out what it held
// back) is a full disk, 61, as a write that stores fewer bytes is.
constexpr bool refusal_is_full_disk(uint8_t dos_error) {
  return dos_error == dos_error::insufficient_disk_space;
}

// What a refused open of a disk file leads to.
enum class OpenStep : uint8_t {
  raise,        // raise `error`
  create,       // create the file, then open it again
  next_access,  // random mode: go on with the next, narrower access code
  access_rule,  // raise by the access rule
};
struct OpenAnswer {
  OpenStep step;
  uint8_t error;  // for OpenStep::raise
};

// The answer to an open that DOS refused with `dos_error`; `after_create`
// for the open that follows a create.
OpenAnswer open_failure(uint8_t dos_error, ChannelMode mode, bool after_create);
// The error for a create that DOS refused. `extended` is what function 59h
// said, asked only for access denied on DOS 3 and later.
uint8_t create_failure_error(uint8_t dos_error, ChannelMode mode, const DosVersion& version,
                             uint8_t extended);

// The error number a critical error is reported with.
uint8_t critical_error_number(const CriticalError& e, const DosVersion& version);

}  // namespace dvx
