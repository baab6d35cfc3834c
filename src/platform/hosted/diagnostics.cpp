/*
 * Builds the lines for standard error from two tables compiled in from .inc files, and writes them
 * through HostedDos. An error is looked up by number and step, a warning by number alone. Each
 * writer flushes the console first, even when the line itself is then muted.
 */
#include "diagnostics.hpp"

#include "../../rt/errors.hpp"
#include "hosted_dos.hpp"

namespace dvx {

namespace {

struct DiagnosisRow {
  uint8_t number;
  uint16_t step;
  bool any_step;
  const char* cause;
  const char* remedy;
};

constexpr DiagnosisRow rows[] = {
#include "diagnostics_table.inc"
};

struct WarningRow {
  uint8_t number;
  const char* cause;
  const char* remedy;
};

constexpr WarningRow warning_rows[] = {
#include "warnings_table.inc"
};

}  // namespace

Diagnosis diagnosis_of(uint8_t number, uint16_t step) {
  const DiagnosisRow* any = nullptr;
  // A row for the exact step wins wherever it stands; among rows for any step the first one
  // counts.
  for (const DiagnosisRow& r : rows) {
    if (r.number != number) continue;
    if (!r.any_step && r.step == step) return {r.cause, r.remedy};
    if (r.any_step && any == nullptr) any = &r;
  }
  if (any != nullptr) return {any->cause, any->remedy};
  return {nullptr, nullptr};
}

std::string failure_line(uint8_t number, uint16_t step) {
  constexpr char digits[] = "0123456789ABCDEF";
  std::string line = "dvxku: error " + std::to_string(number) + " at step ";
  // Takes the step four bits at a time from the top, keeping leading zeros: 0x0201 gives "0201".
  for (int shift = 12; shift >= 0; shift -= 4) line.push_back(digits[(step >> shift) & 0xF]);
  line += " (";
  line += error_text(number);
  line += ")";
  Diagnosis d = diagnosis_of(number, step);
  if (d.cause != nullptr) {
    line += ": ";
    line += d.cause;
    line += "; ";
    line += d.remedy;
  }
  return line;
}

std::string warning_line(uint8_t which, int32_t count) {
  for (const WarningRow& r : warning_rows) {
    if (r.number != which) continue;
    std::string cause = r.cause;
    // Only the first "%N" of the cause is filled in; without one the count is not shown.
    const size_t at = cause.find("%N");
    if (at != std::string::npos) cause.replace(at, 2, std::to_string(count));
    return "dvxku: warning: " + cause + "; " + r.remedy;
  }
  return "dvxku: warning: number " + std::to_string(which) + "; report it as a fault of dvxku";
}

void HostedDos::warn(uint8_t which, int32_t count) {
  flush_console();
  // Muted once standard error proves to be one of the tool's own files, which the line would
  // otherwise end up in.
  if (!error_muted_) host_write_failure(warning_line(which, count));
}

// The console is written out first, so that where standard output and
// standard error meet (2>&1 into one log) the line follows its report.
void HostedDos::report_written(uint8_t number, uint16_t step) {
  flush_console();
  if (!error_muted_) host_write_failure(failure_line(number, step));
}

void HostedDos::usage_error_written(const uint8_t* line, uint16_t length) {
  flush_console();
  if (!error_muted_) host_write_failure(std::string(reinterpret_cast<const char*>(line), length));
}

}  // namespace dvx
