// Whole runs with every DOS call failing in turn. For each mailbox below the
// clean run comes first; then call n = 1, 2, ... fails, once for each kind of
// fault, until n lies beyond the run's last call and the run is the clean one
// again. Each faulted run must end as the rules of its failing call say:
// the open table, the create rule, the access rule, the critical-error table
// and 61 for a short write, reported at the step that made the call; and the
// import file must hold exactly what reached it before the fault.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fake_dos.hpp"
#include "mailbox_files.hpp"
#include "rt/errors.hpp"
#include "run/steps.hpp"
#include "run_checks.hpp"
#include "test_helpers.hpp"

namespace dvx::test {
namespace {

// ---------------------------------------------------------------------------
// The mailboxes

struct User {
  std::string call;
  std::string home;  // empty: the user has none
};

struct Mailbox {
  const char* name = "";
  std::string tail;                 // the command tail, without its CR
  std::string address;              // the address the run settles on
  std::optional<std::string> init;  // init.dvx
  std::optional<std::vector<User>> users;
  std::string users_tail;  // bytes after the last whole record
  bool users_read_only = false;
  std::optional<std::string> import;  // dvxku.imp before the run
  DosVersion version{5, 0};
  int full_disk_write = 0;        // this write with bytes stores only
  uint16_t full_disk_stored = 0;  // so many of them
  int status = 0;                 // of the clean run
};

Mailbox named(const char* name) {
  Mailbox b;
  b.name = name;
  return b;
}

// The fields the tool never reads hold something, not zeros.
std::string record_of(const User& u) {
  return user_record(u.call, u.home, true);
}

std::vector<User> numbered_users(int n, const std::string& home_of_odd,
                                 const std::string& home_of_even) {
  std::vector<User> users;
  for (int i = 0; i < n; ++i) {
    char call[8];
    std::snprintf(call, sizeof call, "Q1A%03d", i);
    users.push_back({call, i % 2 == 1 ? home_of_odd : home_of_even});
  }
  return users;
}

const std::vector<User> few_users = {
    {"Q1ABC", "Q1BOX"}, {"Q2XY", "Q2BOX"}, {"Q1DEF", "Q1BOX"}, {"Q3Z", ""}, {"Q1GH", "Q1BOX"}};

const std::string init_with_address =
    "; mailbox configuration\r\nCALLSIGN Q1BOX\r\nboxaddress q1box.#xx.yy\r\nPORT 1\r\n";

std::vector<Mailbox> mailboxes() {
  std::vector<Mailbox> m;
  {
    Mailbox b = named("no init.dvx");
    b.users = few_users;
    b.status = error::file_not_found;
    m.push_back(b);
  }
  {
    Mailbox b = named("init.dvx with the address");
    b.address = "Q1BOX";
    b.init = init_with_address;
    b.users = few_users;
    m.push_back(b);
  }
  {
    Mailbox b = named("an argument");
    b.tail = "q1box";
    b.address = "Q1BOX";
    b.users = few_users;
    m.push_back(b);
  }
  {
    Mailbox b = named("ALL");
    b.tail = "all";
    b.address = "ALL";
    b.users = few_users;
    m.push_back(b);
  }
  {
    Mailbox b = named("a partial last record");
    b.tail = "q1box";
    b.address = "Q1BOX";
    b.users = few_users;
    b.users_tail = record_of({"Q1PAR", "Q1BOX"}).substr(0, 100);
    m.push_back(b);
  }
  {
    Mailbox b = named("an old import file of 10,000 bytes");
    b.tail = "q1box";
    b.address = "Q1BOX";
    b.users = numbered_users(40, "Q1BOX", "Q2BOX");  // 20 lines, 600 bytes
    b.import = pattern(10000);
    m.push_back(b);
  }
  {
    Mailbox b = named("several blocks");
    b.tail = "all";
    b.address = "ALL";
    b.users = numbered_users(70, "Q1BOX", "Q2BOX");  // 70 lines, 2100 bytes
    m.push_back(b);
  }
  {
    Mailbox b = named("a disk that fills");
    b.tail = "all";
    b.address = "ALL";
    b.users = numbered_users(45, "Q1BOX", "Q2BOX");  // 1350 bytes
    b.full_disk_write = 2;                           // the second block
    b.full_disk_stored = 100;
    b.status = error::disk_full;
    m.push_back(b);
  }
  {
    Mailbox b = named("users.dvx missing");
    b.tail = "q1box";
    b.address = "Q1BOX";
    m.push_back(b);
  }
  {
    Mailbox b = named("a read-only users.dvx");
    b.tail = "q1box";
    b.address = "Q1BOX";
    b.users = few_users;
    b.users_read_only = true;
    m.push_back(b);
  }
  {
    Mailbox b = named("init.dvx on DOS 2.10");
    b.address = "Q1BOX";
    b.init = init_with_address;
    b.users = few_users;
    b.version = DosVersion{2, 10};
    m.push_back(b);
  }
  return m;
}

void set_up(FakeDos& dos, const Mailbox& b) {
  dos.reported_version = b.version;
  dos.redirect(false, true);  // so that the report is the console's last line
  dos.set_command_tail(b.tail + "\r");
  if (b.init) dos.add_file("INIT.DVX", *b.init);
  if (b.users) {
    std::string bytes;
    for (const User& u : *b.users) bytes += record_of(u);
    dos.add_file("USERS.DVX", bytes + b.users_tail, b.users_read_only);
  }
  if (b.import) dos.add_file("DVXKU.IMP", *b.import);
  if (b.full_disk_write != 0) dos.short_write(b.full_disk_write, b.full_disk_stored);
}

// The lines the run prints into dvxku.imp, record by record, as the disk
// would take them all.
std::vector<std::string> import_lines(const Mailbox& b) {
  std::vector<std::string> lines;
  if (!b.users) return lines;
  for (const User& u : *b.users) {
    bool selected = b.address == "ALL" ? !u.home.empty() : u.home == b.address;
    lines.push_back(selected ? import_line(u.call, u.home) : "");
  }
  return lines;
}

// ---------------------------------------------------------------------------
// The calls of the clean run, each with what the rules need to know of it

enum class What { open, create, fresh_close, release_close, close, read, seek, write };

struct Site {
  std::string entry;  // as FakeDos logs it
  What what;
  std::string name;  // of the file, for opens and creates
  ChannelMode mode = ChannelMode::sequential_input;
  Access access = Access::read_only;
  bool after_create = false;
  uint16_t step = 0;
  bool import_call = false;  // a write to dvxku.imp or its close
  bool closing = false;      // in the closing of the channels
  int records_read = 0;      // user records read before this call
  uint16_t count = 0;        // of a write
  int full_write = 0;        // of a write with bytes: which one
  size_t console_before = 0;
  size_t import_bytes_before = 0;  // stored by the writes before
  bool cut_before = false;         // dvxku.imp cut before this call
  bool import_open = false;        // dvxku.imp's channel open at this call
  bool created_import = false;     // dvxku.imp created before this call
  bool config_open = false;        // init.dvx's channel open at this call
  bool users_open = false;         // users.dvx's channel open at this call
};

bool is_file_call(const std::string& e) {
  for (const char* p : {"open ", "create ", "close ", "read ", "write ", "seek "}) {
    if (e.rfind(p, 0) == 0) return true;
  }
  return false;
}

std::vector<std::string> file_calls_only(const FakeDos& dos) {
  std::vector<std::string> out;
  for (const std::string& e : dos.log) {
    if (is_file_call(e)) out.push_back(e);
  }
  return out;
}

ChannelMode mode_of(const std::string& name) {
  if (name == "INIT.DVX") return ChannelMode::sequential_input;
  if (name == "USERS.DVX") return ChannelMode::random;
  return ChannelMode::sequential_output;
}

uint16_t open_step_of(const std::string& name) {
  if (name == "INIT.DVX") return step::open_config;
  if (name == "USERS.DVX") return step::open_users;
  return step::open_import;
}

std::string word(const std::string& entry, int n) {
  size_t from = 0;
  for (int i = 0; i < n; ++i) from = entry.find(' ', from) + 1;
  return entry.substr(from, entry.find(' ', from) - from);
}

// Walks the clean run's log, each call's file as the log names it. Every
// scenario's init.dvx is one block ending in CR LF, so both of its reads come
// from the end-of-data test.
std::vector<Site> sites_of(const FakeDos& clean, const Mailbox& b) {
  const std::vector<std::string> calls = file_calls_only(clean);
  // An open that DOS refused is followed by the next attempt or a create of
  // the same file, or by nothing at all.
  auto refused = [&](size_t i) {
    return i + 1 == calls.size() || word(calls[i + 1], 1) == word(calls[i], 1);
  };
  std::vector<Site> sites;
  size_t console = 0;
  bool config_open = false, users_open = false, import_open = false, closing = false, cut = false,
       created = false;
  uint16_t failed_step = 0;  // after the clean run's own failure the step stays
  int reads = 0, length_seeks = 0, full_writes = 0;
  size_t import_bytes = 0;
  for (size_t i = 0; i < clean.log.size(); ++i) {
    const std::string& e = clean.log[i];
    if (e.rfind("console ", 0) == 0) console += std::stoul(e.substr(8));
    if (!is_file_call(e)) continue;
    Site s;
    s.entry = e;
    s.name = clean.log_files[i];
    s.mode = mode_of(s.name);
    s.console_before = console;
    s.records_read = reads;
    s.import_bytes_before = import_bytes;
    s.cut_before = cut;
    s.import_open = import_open;
    s.config_open = config_open;
    s.users_open = users_open;
    s.created_import = created;
    s.closing = closing;
    const bool users = s.name == "USERS.DVX", import = s.name == import_name;
    const std::string verb = word(e, 0);
    const Site* previous = sites.empty() ? nullptr : &sites.back();
    if (verb == "open") {
      s.what = What::open;
      s.access = static_cast<Access>(std::stoi(word(e, 2)));
      s.after_create = previous != nullptr && previous->what == What::fresh_close;
      s.step = open_step_of(s.name);
      if (!refused(sites.size())) {
        config_open = config_open || s.name == "INIT.DVX";
        users_open = users_open || users;
        import_open = import_open || import;
      }
    } else if (verb == "create") {
      s.what = What::create;
      s.access = previous->access;  // of the open it follows
      s.step = open_step_of(s.name);
      created = created || import;
    } else if (verb == "close" && previous != nullptr && previous->what == What::create) {
      // the fresh handle of the file just made, closed before it is opened
      s.what = What::fresh_close;
      s.access = sites[sites.size() - 2].access;
      s.step = open_step_of(s.name);
    } else if (verb == "close" && import && previous->full_write != 0 &&
               previous->full_write == b.full_disk_write) {
      // the channel given up after the short write
      s.what = What::release_close;
      s.step = failed_step;
      import_open = false;
    } else if (verb == "close" && s.name == "INIT.DVX") {
      s.what = What::close;
      s.step = step::close_config;
      config_open = false;
    } else if (verb == "close") {
      s.what = What::close;
      s.step = failed_step != 0 ? failed_step : step::close_files;
      closing = s.closing = true;
      if (import) {
        s.import_call = true;
        import_open = false;
      }
    } else if (verb == "read") {
      s.what = What::read;
      s.step = users ? step::read_user : step::test_config_end;
      if (users) ++reads;
    } else if (verb == "seek") {
      // the run seeks users.dvx alone: three seeks for its length, then to records
      EXPECT_TRUE(users) << e << " of " << s.name;
      s.what = What::seek;
      s.step = length_seeks < 3 ? step::take_users_length : step::read_user;
      ++length_seeks;
    } else {
      EXPECT_TRUE(import) << e << " of " << s.name;
      s.what = What::write;
      s.import_call = true;
      s.count = static_cast<uint16_t>(std::stoi(word(e, 2)));
      s.step = failed_step != 0 ? failed_step
               : closing        ? step::close_files
                                : step::print_import_line;
      if (s.count == 0) {
        cut = true;
      } else {
        s.full_write = ++full_writes;
        bool full_disk = full_writes == b.full_disk_write;
        import_bytes += full_disk ? b.full_disk_stored : s.count;
        if (full_disk) failed_step = s.step;
      }
    }
    sites.push_back(s);
  }
  return sites;
}

// ---------------------------------------------------------------------------
// The faults and what the rules make of them

enum class Kind { dos_error, critical, short_write };

struct FaultKind {
  const char* name;
  Kind kind;
  uint8_t dos_error = 0;
  uint8_t extended = 0;
  CriticalError critical{};
  uint8_t critical_number = 0;  // what the critical-error table gives
};

CriticalError critical(uint8_t code, bool character_device) {
  CriticalError e;
  e.code = code;
  e.character_device = character_device;
  return e;
}

const std::vector<FaultKind> fault_kinds = {
    {"DOS error 2", Kind::dos_error, dos_error::file_not_found, dos_error::file_not_found},
    {"DOS error 3", Kind::dos_error, dos_error::path_not_found, dos_error::path_not_found},
    {"DOS error 4", Kind::dos_error, dos_error::too_many_open_files,
     dos_error::too_many_open_files},
    {"DOS error 5", Kind::dos_error, dos_error::access_denied, dos_error::access_denied},
    {"sharing violation", Kind::dos_error, dos_error::access_denied, dos_error::sharing_violation},
    {"file exists", Kind::dos_error, dos_error::file_exists, dos_error::file_exists},
    {"short write", Kind::short_write},
    {"write-protected", Kind::critical, 0, 0, critical(critical_code::write_protected, false),
     error::permission_denied},
    {"disk not ready", Kind::critical, 0, 0, critical(critical_code::not_ready, false),
     error::disk_not_ready},
    {"device not ready", Kind::critical, 0, 0, critical(critical_code::not_ready, true),
     error::device_timeout},
    {"unknown unit", Kind::critical, 0, 0, critical(critical_code::unknown_unit, false),
     error::device_unavailable},
    {"out of paper", Kind::critical, 0, 0, critical(critical_code::out_of_paper, true),
     error::out_of_paper},
    {"write fault", Kind::critical, 0, 0, critical(critical_code::write_fault, false),
     error::device_fault},
    {"unknown media", Kind::critical, 0, 0, critical(critical_code::unknown_media, false),
     error::disk_media_error},
    {"general failure", Kind::critical, 0, 0, critical(critical_code::general_failure, false),
     error::device_io_error},
};

// The answer of the rules to a fault at a call: an error raised there, or
// the run going on with the call the rules name next ("" for: as before).
struct Answer {
  int error = 0;
  std::string next;
};

uint8_t access_rule(uint8_t extended, const DosVersion& v) {
  bool sharing = extended == dos_error::sharing_violation || extended == dos_error::lock_violation;
  return v.major >= 3 && sharing ? error::permission_denied : error::path_file_access_error;
}

// "Any other" DOS error of an open or a create, by mode.
int other_error(ChannelMode mode) {
  if (mode == ChannelMode::sequential_input) return error::file_not_found;
  return mode == ChannelMode::sequential_output ? error::too_many_files
                                                : error::path_file_access_error;
}

std::string open_entry(const std::string& name, Access access) {
  return "open " + name + " " + std::to_string(static_cast<int>(access));
}

Answer answer_for(const Site& s, const FaultKind& f, const DosVersion& v) {
  if (f.kind == Kind::critical) return {f.critical_number, ""};
  if (f.kind == Kind::short_write) return {error::disk_full, ""};
  const uint8_t e = f.dos_error;
  switch (s.what) {
    case What::open:
      if (e == dos_error::path_not_found && !s.after_create) return {error::path_not_found, ""};
      if (e == dos_error::file_not_found) {
        if (s.after_create || s.mode == ChannelMode::sequential_input) {
          return {error::file_not_found, ""};
        }
        return {0, "create " + s.name};
      }
      if (e == dos_error::access_denied) {
        if (s.mode == ChannelMode::random && s.access != Access::read_only) {
          return {0, open_entry(s.name, static_cast<Access>(static_cast<int>(s.access) - 1))};
        }
        return {access_rule(f.extended, v), ""};
      }
      return {other_error(s.mode), ""};
    case What::create:
      // the file is there after all: what is there is opened
      if (e == dos_error::file_exists) return {0, open_entry(s.name, s.access)};
      if (e == dos_error::access_denied) {
        // a file held elsewhere is the access rule's 70
        if (access_rule(f.extended, v) == error::permission_denied) {
          return {error::permission_denied, ""};
        }
        bool directory_full = v.major < 3 || f.extended == dos_error::cannot_make_directory_entry;
        return {directory_full ? error::too_many_files : error::path_file_access_error, ""};
      }
      if (e == dos_error::file_not_found) return {error::file_not_found, ""};
      return {other_error(s.mode), ""};
    case What::fresh_close:
      // the file is there: a refused close of the fresh handle is no failure
      return {0, open_entry(s.name, s.access)};
    case What::release_close:
      // the channel is being given up after its failure anyway
      return {0, ""};
    default:
      return {access_rule(f.extended, v), ""};
  }
}

// ---------------------------------------------------------------------------
// What reaches dvxku.imp

// dvxku.imp as the faulted run's own writes leave it: each write that DOS
// takes stores the next bytes the run printed, a refused one stores none (the
// same bytes go again later), a cut cuts.
std::optional<std::string> replay_import(const FakeDos& dos, const Mailbox& b,
                                         const std::string& stream, int faulted_call,
                                         const FaultKind& f, int faulted_write,
                                         bool lasting = false) {
  std::optional<std::string> file = b.import;
  size_t position = 0, taken = 0;
  int call = 0, full_writes = 0;
  for (size_t i = 0; i < dos.log.size(); ++i) {
    const std::string& e = dos.log[i];
    if (!is_file_call(e)) continue;
    ++call;
    const bool refused =
        (lasting ? call >= faulted_call : call == faulted_call) && f.kind != Kind::short_write;
    if (refused || dos.log_files[i] != import_name) continue;
    if (word(e, 0) == "create") file = std::string();
    if (word(e, 0) != "write") continue;
    size_t count = std::stoul(word(e, 2));
    if (count == 0) {
      file->resize(position);
      continue;
    }
    ++full_writes;
    size_t stored = count;
    if (full_writes == b.full_disk_write) stored = b.full_disk_stored;
    if (f.kind == Kind::short_write && full_writes == faulted_write && !lasting) stored = count / 2;
    if (f.kind == Kind::short_write && lasting && full_writes >= faulted_write) stored = 0;
    stored = std::min(stored, count);
    std::string bytes = stream.substr(taken, stored);
    if (file->size() < position + stored) file->resize(position + stored);
    file->replace(position, stored, bytes);
    position += stored;
    taken += stored;
  }
  return file;
}

// dvxku.imp by the rules, for a fault raised at `s` in a mailbox whose disk
// does not fill: what was written before stays; a channel that fails while
// it closes, or on a short write, is given up with what its buffer held;
// one that fails while the run goes on is closed at the end like any other,
// which writes what it holds (the refused block once more; after a refused
// cut, the cut first, so no line lands over the old file's start).
std::optional<std::string> import_by_the_rules(const Site& s, const Mailbox& b,
                                               const std::string& stream, const FaultKind& f,
                                               const std::vector<std::string>& lines) {
  std::optional<std::string> before = b.import;
  if (s.created_import) before = std::string();
  if (!s.import_open) return before;
  const size_t written = s.import_bytes_before;
  if (s.what == What::write) {
    if (f.kind == Kind::short_write) return stream.substr(0, written + s.count / 2);
    if (s.closing) return s.cut_before ? stream.substr(0, written) : before;
    if (s.count != 0) return stream.substr(0, written + s.count);
    return stream.substr(0, 512);
  }
  if (s.import_call) return stream.substr(0, written);  // the close of dvxku.imp
  // every line printed before the fault reaches the file at the close
  size_t printed = 0;
  for (int r = 0; r < s.records_read; ++r) printed += lines[static_cast<size_t>(r)].size();
  return stream.substr(0, printed);
}

std::string show(const std::optional<std::string>& f) {
  if (!f) return "(no file)";
  return std::to_string(f->size()) + " bytes";
}

// ---------------------------------------------------------------------------
// The sweep

struct Tally {
  int runs = 0;
  int faults = 0;
};

void sweep(const Mailbox& b, Tally& tally) {
  SCOPED_TRACE(b.name);
  FakeDos clean;
  set_up(clean, b);
  ToolRun clean_run = run_tool(clean);
  ++tally.runs;
  ASSERT_EQ(clean_run.result.status, b.status) << clean_run.result.console;
  const std::vector<std::string> lines = import_lines(b);
  std::string stream;
  for (const std::string& l : lines) stream += l;
  const std::optional<std::string> clean_import =
      clean.has_file(import_name) ? std::optional<std::string>(clean.file_text(import_name))
                                  : std::nullopt;
  if (b.status == 0) {
    ASSERT_EQ(clean_import, stream);
  }
  RunContext clean_context{b.import, b.full_disk_write != 0, 0};
  for (const std::string& p : run_problems(clean, clean_run, clean_context)) ADD_FAILURE() << p;
  const std::vector<Site> sites = sites_of(clean, b);
  ASSERT_EQ(sites.size(), file_calls_only(clean).size());
  int full_writes = 0;
  for (const Site& s : sites) full_writes += s.full_write != 0 ? 1 : 0;

  for (const FaultKind& f : fault_kinds) {
    const bool short_write = f.kind == Kind::short_write;
    // a short write counts the writes with bytes; every other fault, the calls
    const int last = short_write ? full_writes : static_cast<int>(sites.size());
    for (int n = 1; n <= last + 1; ++n) {
      SCOPED_TRACE(std::string(f.name) + " at " + (short_write ? "write " : "call ") +
                   std::to_string(n));
      FakeDos dos;
      set_up(dos, b);
      size_t site_index = static_cast<size_t>(n - 1);
      if (short_write) {
        for (size_t i = 0; i < sites.size(); ++i) {
          if (sites[i].full_write == n) site_index = i;
        }
      }
      const Site* site = n <= last ? &sites[site_index] : nullptr;
      if (short_write) {
        if (site != nullptr) dos.short_write(n, static_cast<uint16_t>(site->count / 2));
      } else if (f.kind == Kind::dos_error) {
        dos.fail_call(Call::any, n, f.dos_error, f.extended);
      } else {
        dos.critical_on_call(Call::any, n, f.critical);
      }
      const int call_number = short_write ? static_cast<int>(site_index) + 1 : n;
      ToolRun run = run_tool(dos);
      ++tally.runs;
      const std::string& console = run.result.console;

      if (site == nullptr) {
        // beyond the last call: untouched
        EXPECT_EQ(run.result.status, clean_run.result.status);
        EXPECT_EQ(console, clean_run.result.console);
        EXPECT_EQ(file_calls_only(dos), file_calls_only(clean));
        EXPECT_TRUE(dos.has_file(import_name) == clean_import.has_value() &&
                    (!clean_import || dos.file_text(import_name) == *clean_import));
        continue;
      }
      ++tally.faults;
      SCOPED_TRACE(site->entry);
      const Answer answer = answer_for(*site, f, b.version);
      const std::vector<std::string> calls = file_calls_only(dos);
      const bool refused_close = f.kind != Kind::short_write && word(site->entry, 0) == "close";

      RunContext context{b.import, b.full_disk_write != 0 || short_write, refused_close ? 1u : 0u};
      for (const std::string& p : run_problems(dos, run, context)) ADD_FAILURE() << p;

      if (answer.error == 0) {
        // the run goes on with the call the rules name
        if (!answer.next.empty()) {
          ASSERT_GT(calls.size(), static_cast<size_t>(n));
          EXPECT_EQ(calls[static_cast<size_t>(n)], answer.next);
        } else {
          EXPECT_EQ(run.result.status, clean_run.result.status);
          EXPECT_EQ(console, clean_run.result.console);
        }
      } else {
        // the fault's report comes right after what the console had before it
        const std::string expected =
            report(error_text(static_cast<uint8_t>(answer.error)), site->step);
        EXPECT_EQ(console.substr(site->console_before, expected.size()), expected);
        if (b.full_disk_write == 0) {
          EXPECT_EQ(run.result.status, answer.error);
          EXPECT_EQ(console.size(), site->console_before + expected.size()) << "one report";
          const std::optional<std::string> want = import_by_the_rules(*site, b, stream, f, lines);
          const std::optional<std::string> got =
              dos.has_file(import_name) ? std::optional<std::string>(dos.file_text(import_name))
                                        : std::nullopt;
          EXPECT_TRUE(got == want) << "dvxku.imp: " << show(got) << ", expected " << show(want);
        }
      }
      const std::optional<std::string> replayed =
          replay_import(dos, b, stream, call_number, f, short_write ? n : 0);
      const std::optional<std::string> got =
          dos.has_file(import_name) ? std::optional<std::string>(dos.file_text(import_name))
                                    : std::nullopt;
      EXPECT_TRUE(got == replayed)
          << "dvxku.imp: " << show(got) << ", its writes give " << show(replayed);
      std::vector<int> open = channels_left_open();
      EXPECT_TRUE(open.empty()) << "channel " << open.front() << " left open";
    }
  }
}

// ---------------------------------------------------------------------------
// Faults that last: every call from the n-th on fails alike (the device stays
// gone), or every write with bytes from the n-th on stores none (the disk
// stays full). The first failing call is answered by the rules as above,
// through every call they lead to next, each failing too; then the end of
// the run closes what is still open, and each channel's close or last write
// fails in turn: one report more per disk channel open after the first
// failure, by number, each the access rule's or the critical error's, all
// at the first failure's step. Nothing reaches dvxku.imp from the n-th call
// on.

// The first report of a run whose calls fail alike from `s` on.
int first_report_of_lasting(const Site& s, const FaultKind& f, const DosVersion& v) {
  Site at = s;
  for (int guard = 0; guard < 10; ++guard) {
    const Answer a = answer_for(at, f, v);
    if (a.error != 0) return a.error;
    if (a.next.empty()) return 0;  // the rules let the run go on untouched: no such fault here
    const std::string verb = word(a.next, 0);
    if (verb == "open") {
      // the next open: a narrower access, or the open after a create
      at.after_create = at.what != What::open;
      at.what = What::open;
      at.access = static_cast<Access>(std::stoi(word(a.next, 2)));
    } else {
      at.what = What::create;
    }
  }
  return -1;
}

// The disk channels still open once the first failure at `s` is raised, in
// the order the end of the run closes them.
int channels_left_after(const Site& s, const FaultKind& f) {
  if (s.closing) {
    // users.dvx (1) closes before dvxku.imp (2); a channel whose close or
    // last write failed is given up
    const bool users_close = s.what == What::close && !s.import_call;
    return users_close && s.import_open ? 1 : 0;
  }
  int left = (s.config_open ? 1 : 0) + (s.users_open ? 1 : 0) + (s.import_open ? 1 : 0);
  if (s.what == What::close) return left - 1;  // init.dvx's close, given up
  // a short write gives its channel up; a refused write leaves it open
  if (s.what == What::write && f.kind == Kind::short_write) return left - 1;
  return left;
}

void sweep_lasting(const Mailbox& b, Tally& tally) {
  SCOPED_TRACE(b.name);
  FakeDos clean;
  set_up(clean, b);
  ToolRun clean_run = run_tool(clean);
  const std::vector<Site> sites = sites_of(clean, b);
  const std::vector<std::string> lines = import_lines(b);
  std::string stream;
  for (const std::string& l : lines) stream += l;
  int full_writes = 0;
  for (const Site& s : sites) full_writes += s.full_write != 0 ? 1 : 0;

  for (const FaultKind& f : fault_kinds) {
    const bool short_write = f.kind == Kind::short_write;
    const int last = short_write ? full_writes : static_cast<int>(sites.size());
    for (int n = 1; n <= last; ++n) {
      SCOPED_TRACE(std::string(f.name) + " from " + (short_write ? "write " : "call ") +
                   std::to_string(n) + " on");
      size_t site_index = static_cast<size_t>(n - 1);
      if (short_write) {
        for (size_t i = 0; i < sites.size(); ++i) {
          if (sites[i].full_write == n) site_index = i;
        }
      }
      const Site& site = sites[site_index];
      SCOPED_TRACE(site.entry);
      const int first = first_report_of_lasting(site, f, b.version);
      if (first <= 0) continue;  // (a close of a fresh handle answered with "go on")
      FakeDos dos;
      set_up(dos, b);
      if (short_write) {
        dos.short_writes_from(n, 0);
      } else if (f.kind == Kind::dos_error) {
        dos.fail_calls_from(Call::any, n, f.dos_error, f.extended);
      } else {
        dos.critical_from(Call::any, n, f.critical);
      }
      ToolRun run = run_tool(dos);
      ++tally.runs;
      ++tally.faults;

      const int later =
          f.kind == Kind::critical ? f.critical_number : access_rule(f.extended, b.version);
      // Each channel still open fails its close in turn; a report the same as the one
      // before it (the same number at the same step) is shown once.
      std::vector<int> numbers{first};
      if (!short_write && channels_left_after(site, f) > 0 && later != first)
        numbers.push_back(later);
      std::string expected = clean_run.result.console.substr(0, site.console_before);
      for (int number : numbers)
        expected += report(error_text(static_cast<uint8_t>(number)), site.step);
      EXPECT_EQ(run.result.console, expected);
      EXPECT_EQ(run.result.status, numbers.back());

      const std::optional<std::string> replayed = replay_import(
          dos, b, stream, static_cast<int>(site_index) + 1, f, short_write ? n : 0, true);
      const std::optional<std::string> got =
          dos.has_file(import_name) ? std::optional<std::string>(dos.file_text(import_name))
                                    : std::nullopt;
      EXPECT_TRUE(got == replayed)
          << "dvxku.imp: " << show(got) << ", its writes give " << show(replayed);
      // every call from the n-th on failed, so DOS may keep the handles whose close it refused
      RunContext context{b.import, true, short_write ? 0u : 3u};
      for (const std::string& p : run_problems(dos, run, context)) ADD_FAILURE() << p;
      std::vector<int> open = channels_left_open();
      EXPECT_TRUE(open.empty()) << "channel " << open.front() << " left open";
    }
  }
}

TEST(FaultSweep, FaultsThatLastFromEveryCallOn) {
  Tally tally;
  for (const Mailbox& b : mailboxes()) {
    if (b.full_disk_write == 0) sweep_lasting(b, tally);
  }
  std::printf("fault sweep with lasting faults: %d runs\n", tally.runs);
}

TEST(FaultSweep, EveryCallOfEveryRunFailsInTurn) {
  const auto start = std::chrono::steady_clock::now();
  Tally tally;
  for (const Mailbox& b : mailboxes()) sweep(b, tally);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("fault sweep: %d runs, %d of them with a fault, %.1f s\n", tally.runs, tally.faults,
              seconds);
}

}  // namespace
}  // namespace dvx::test
