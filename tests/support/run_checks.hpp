// The whole tool run on the in-memory DOS, and what every such run must
// leave behind whatever its input and whatever fault met it: one end of the
// process, a status that is the last report's number, an empty channel table
// and text space, an import file made of whole "setuser" lines, and a console
// that ends with the summary, a report or the answer to an option. The fault
// sweep and the fuzz targets share it; like the in-memory DOS it needs no
// test framework.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "dvxku_config.hpp"
#include "dvxku_version.hpp"
#include "fake_dos.hpp"
#include "mailbox_files.hpp"
#include "rt/channels.hpp"
#include "rt/errors.hpp"
#include "rt/services.hpp"
#include "rt/text.hpp"
#include "run/run_update.hpp"

namespace dvx::test {

inline constexpr char import_name[] = "DVXKU.IMP";

struct ToolRun {
  RunResult result;
  // Free text space when the tool's logic began; nullopt when the start
  // failed and the logic never ran.
  std::optional<uint32_t> free_at_start;
};

inline ToolRun run_tool(FakeDos& dos, uint32_t text_space_bytes = 64 * 1024) {
  std::optional<uint32_t> free_at_start;
  RunResult r = run_services(
      dos,
      [&] {
        free_at_start = text_space_unused();
        run_update();
      },
      text_space_bytes);
  return {r, free_at_start};
}

// What the checks need to know of the run beyond what the DOS saw.
struct RunContext {
  // dvxku.imp before the run, when there was one: a refused cut leaves its
  // tail behind the first block.
  std::optional<std::string> old_import;
  // A short write may leave part of a line at any length, not only at the
  // end of a 512-byte block.
  bool partial_line_anywhere = false;
  // DOS handles that may stay open: those whose close DOS refused.
  size_t handles_left = 0;
  // The tail asks for a dry run (-n): dvxku.imp stays as it was, its lines
  // go to the console.
  bool dry_run = false;
  // The tail asks for a check (-c, after a -n too): no file changes, and
  // the console is its summary or a report.
  bool check = false;
};

namespace run_checks_detail {

inline const std::string report_marker = " in Modul DVXKU    an Adresse 1000:";
inline const std::string prompt_text =
    "\r\nBeliebige Taste zum Fortsetzen dr\x81"
    "cken\r\n";
inline const std::string unknown_option_end = "; dvxku --help shows the usage\r\n";

inline bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The number whose text this is; 0 for none.
inline int error_number_of(const std::string& text) {
  if (text.empty()) return 0;
  for (int n = 1; n <= 255; ++n) {
    if (text == error_text(static_cast<uint8_t>(n))) return n;
  }
  return 0;
}

struct Report {
  size_t start;  // of its leading CR LF
  size_t end;    // just after its closing CR LF
  int number;
};

// The reports in the console, in order. A report is CR LF, an error's text,
// the module and the address, CR LF.
inline std::vector<Report> reports_in(const std::string& console) {
  std::vector<Report> out;
  for (size_t at = console.find(report_marker); at != std::string::npos;
       at = console.find(report_marker, at + 1)) {
    size_t line = console.rfind("\r\n", at);
    size_t end = at + report_marker.size() + 4 + 2;
    if (line == std::string::npos || end > console.size() ||
        console.compare(end - 2, 2, "\r\n") != 0) {
      continue;
    }
    out.push_back({line, end, error_number_of(console.substr(line + 2, at - line - 2))});
  }
  return out;
}

// Call signs and homes of the import lines are what trimming leaves of six
// bytes: cut before the first "." or NUL when that is not the first byte,
// so a shorter one holds neither, and six bytes hold neither or begin with
// one.
inline bool trimmed_field(const std::string& f) {
  if (f.empty() || f.size() > 6) return false;
  auto stop = [](char c) { return c == '.' || c == '\0'; };
  if (f.size() == 6 && stop(f[0])) return true;
  for (char c : f) {
    if (stop(c)) return false;
  }
  return true;
}

// The length of a whole import line at `at` with a call of `call` bytes and
// a home of `home` bytes, or 0 when the bytes there are not such a line.
// With `prefix`, bytes that end before the line does count as its start.
inline size_t line_at(const std::string& f, size_t at, size_t call, size_t home, bool prefix) {
  constexpr size_t start = sizeof import_line_start - 1;
  constexpr size_t middle = sizeof import_line_middle - 1;
  const size_t length = import_line_fixed + call + home;
  const size_t have = f.size() - at;
  if ((have < length) != prefix) return 0;
  const size_t n = have < length ? have : length;
  // the fixed pieces, as far as the bytes go
  auto piece = [&](size_t from, const char* text, size_t size) {
    if (from >= n) return true;
    size_t k = n - from < size ? n - from : size;
    return f.compare(at + from, k, text, k) == 0;
  };
  if (!piece(0, import_line_start, start) || !piece(start + call, import_line_middle, middle) ||
      !piece(start + call + middle + home, line_end, sizeof line_end - 1)) {
    return 0;
  }
  if (n < length) return n;
  if (!trimmed_field(f.substr(at + start, call))) return 0;
  std::string h = f.substr(at + start + call + middle, home);
  if (!trimmed_field(h) || h == std::string(field_width - 1, '\0')) return 0;
  return n;
}

// For every byte count from the start of `f`, how many whole lines end
// there, or -1 where no run of whole lines ends.
inline std::vector<int> whole_line_ends(const std::string& f) {
  std::vector<int> lines(f.size() + 1, -1);
  lines[0] = 0;
  for (size_t at = 0; at < f.size(); ++at) {
    if (lines[at] < 0) continue;
    for (size_t call = 1; call <= 6; ++call) {
      for (size_t home = 1; home <= 6; ++home) {
        size_t n = line_at(f, at, call, home, false);
        if (n != 0 && lines[at + n] < 0) lines[at + n] = lines[at] + 1;
      }
    }
  }
  return lines;
}

// Whole lines, then the start of one more.
inline bool lines_then_part_of_one(const std::string& f) {
  std::vector<int> ends = whole_line_ends(f);
  for (size_t at = 0; at < f.size(); ++at) {
    if (ends[at] < 0) continue;
    for (size_t call = 1; call <= 6; ++call) {
      for (size_t home = 1; home <= 6; ++home) {
        if (line_at(f, at, call, home, true) != 0) return true;
      }
    }
  }
  return false;
}

// The import file: whole lines; or, after a failure, the old file as it
// was, lines cut inside one where a 512-byte block ended (anywhere after a
// short write), or one block over the old file's tail when the cut of the
// old file was refused. `lines` gets the count of whole lines.
inline std::string import_problem(const std::string& f, const RunContext& context,
                                  bool whole_lines_only, int& lines) {
  lines = whole_line_ends(f)[f.size()];
  if (lines >= 0) return "";
  if (whole_lines_only) return "dvxku.imp is not made of whole setuser lines";
  if (context.old_import && f == *context.old_import) return "";
  if ((f.size() % 512 == 0 || context.partial_line_anywhere) && lines_then_part_of_one(f)) {
    return "";
  }
  const std::string block = f.substr(0, 512);
  if (context.old_import && f.size() > 512 && context.old_import->size() == f.size() &&
      f.compare(512, std::string::npos, *context.old_import, 512) == 0 &&
      (whole_line_ends(block)[512] >= 0 || lines_then_part_of_one(block))) {
    return "";
  }
  return "dvxku.imp is neither whole setuser lines nor a block-cut prefix of them";
}

}  // namespace run_checks_detail

// Every way the run broke what must hold, one line each; empty when none.
// Call it before channels_left_open, which may end the process once more.
inline std::vector<std::string> run_problems(const FakeDos& dos, const ToolRun& run,
                                             const RunContext& context = {}) {
  using namespace run_checks_detail;
  std::vector<std::string> problems;
  const std::string& console = run.result.console;
  const int status = run.result.status;

  if (dos.calls("end ").size() != 1) problems.push_back("the process did not end exactly once");
  if (dos.open_handles() > context.handles_left) {
    problems.push_back(std::to_string(dos.open_handles()) + " DOS handles left open");
  }
  if (!run.free_at_start) {
    if (status != 1) problems.push_back("the start failed but the status is not 1");
    return problems;
  }
  if (text_space_unused() != *run.free_at_start) {
    problems.push_back("text space not all free: " + std::to_string(text_space_unused()) + " of " +
                       std::to_string(*run.free_at_start) + " bytes");
  }

  std::vector<Report> reports = reports_in(console);
  auto console_device = [](uint16_t info) {
    return (info & device_bits::is_device) != 0 &&
           (info & (device_bits::console_input | device_bits::console_output)) != 0;
  };
  const bool interactive = console_device(dos.input_info) && console_device(dos.output_info);
  size_t users = 0;
  bool summary = false;
  bool option_answered = false;
  if (!reports.empty()) {
    const Report& last = reports.back();
    if (last.number == 0) problems.push_back("a report with an unknown text");
    if (status != last.number) {
      problems.push_back("status " + std::to_string(status) + " after the report of " +
                         std::to_string(last.number));
    }
    std::string after = console.substr(last.end);
    if (after != (interactive ? prompt_text : "")) {
      problems.push_back("the console goes on after the last report");
    }
  } else if (console.rfind("Dravix-Mailbox Kelbor-Updater", 0) != 0) {
    // no banner: an option answered before anything else, help or version
    // with 0, a word that only looks like one with 2
    option_answered = true;
    bool help_or_version = status == 0 && (console.rfind("Usage: dvxku ", 0) == 0 ||
                                           console == "dvxku " DVXKU_VERSION "\r\n" ||
                                           (context.check && console.rfind("records: ", 0) == 0));
    bool unknown = status == usage_error_status &&
                   console.rfind("dvxku: unknown option ", 0) == 0 &&
                   ends_with(console, unknown_option_end);
    if (!help_or_version && !unknown) {
      problems.push_back("status " + std::to_string(status) + ", no banner and no option's answer");
    }
  } else if (status != 0) {
    problems.push_back("status " + std::to_string(status) + " without a report");
  } else {
    // "\r\n\r\n", the count in the number form, " Users in ", the address
    // as announced, "\r\n"
    bool found = false;
    for (size_t at = console.rfind(" Users in "); at != std::string::npos && !found;
         at = at == 0 ? std::string::npos : console.rfind(" Users in ", at - 1)) {
      size_t digits = at;
      while (digits > 0 && console[digits - 1] >= '0' && console[digits - 1] <= '9') --digits;
      if (digits == at || digits < 5 || console[digits - 1] != ' ' ||
          console.compare(digits - 5, 4, "\r\n\r\n") != 0) {
        continue;
      }
      size_t from = at + 10;
      if (!ends_with(console, "\r\n") || console.size() < from + 2) continue;
      std::string address = console.substr(from, console.size() - 2 - from);
      if (console.find("\r\nUsing mycall " + address + ".\r\n\r\n") == std::string::npos) continue;
      users = std::stoul(console.substr(digits, at - digits));
      found = true;
    }
    if (!found) problems.push_back("a normal end without the summary line");
    summary = found;
  }

  if (context.check) {
    if (dos.has_file(import_name) != context.old_import.has_value() ||
        (context.old_import && dos.file_text(import_name) != *context.old_import)) {
      problems.push_back("a check changed dvxku.imp");
    }
    return problems;
  }
  if (context.dry_run && !option_answered) {
    if (dos.has_file(import_name) != context.old_import.has_value() ||
        (context.old_import && dos.file_text(import_name) != *context.old_import)) {
      problems.push_back("a dry run changed dvxku.imp");
    }
    size_t lines = 0;
    for (size_t at = console.find("\r\nsetuser "); at != std::string::npos;
         at = console.find("\r\nsetuser ", at + 1)) {
      ++lines;
    }
    if (summary && lines != users) {
      problems.push_back("the summary counts " + std::to_string(users) + " users, the dry run " +
                         "printed " + std::to_string(lines) + " lines");
    }
    return problems;
  }
  if (!dos.has_file(import_name)) {
    if (summary) problems.push_back("a normal end without dvxku.imp");
  } else if (option_answered) {
    // an option is answered before any file is opened
    if (!context.old_import || dos.file_text(import_name) != *context.old_import) {
      problems.push_back("an option's answer changed dvxku.imp");
    }
  } else {
    int lines = 0;
    std::string problem = import_problem(dos.file_text(import_name), context, summary, lines);
    if (!problem.empty()) problems.push_back(problem);
    if (problem.empty() && summary && static_cast<size_t>(lines) != users) {
      problems.push_back("the summary counts " + std::to_string(users) + " users, dvxku.imp has " +
                         std::to_string(lines) + " lines");
    }
  }
  return problems;
}

// The channel numbers of the run still open after its end. Each is opened
// once more, on the console: a number still taken raises error 5, which
// ends the process again; the probes' own channels are closed again.
inline std::vector<int> channels_left_open() {
  std::vector<int> open;
  for (int16_t number = 1; number <= 3; ++number) {
    try {
      open_channel(Text::constant("cons:"), number, no_record_length,
                   ChannelMode::sequential_output);
    } catch (const ProcessEnded&) {
      open.push_back(number);
    }
  }
  close_all_channels();
  return open;
}

}  // namespace dvx::test
