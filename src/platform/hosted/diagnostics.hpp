// The line a hosted build writes to standard error after each report, so
// that a failure reaches whoever runs the tool unattended (cron mails what
// a job writes there, a service manager logs it): in English, in the
// manner of Unix tools, with the report's own text, what caused it and
// what to do.
//
//   dvxku: error 53 at step 0201 (Datei nicht gefunden): init.dvx is missing; run dvxku ...
//
// The causes and remedies are those of src/platform/hosted/diagnostics.tsv,
// which the manual page is held to. Standard output keeps its bytes.
#pragma once

#include <cstdint>
#include <string>

namespace dvx {

struct Diagnosis {
  const char* cause;
  const char* remedy;
};

// The cause and remedy of error `number` at step `step`: the row for that
// step, else the number's row for any step; null fields when the number
// has no row.
Diagnosis diagnosis_of(uint8_t number, uint16_t step);

// The whole line without its line end, in code page 437 (the report's text
// is the console's).
std::string failure_line(uint8_t number, uint16_t step);

// The line of warning `which` with its count, from
// src/platform/hosted/warnings.tsv, without its line end.
std::string warning_line(uint8_t which, int32_t count);

}  // namespace dvx
