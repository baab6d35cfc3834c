// CRITPROB.COM: drives the interrupt 24h handler of DVXKU.COM's platform
// through a stand-in for DOS's critical errors (fake_critical.S) and checks
// what the interrupted calls give back. Run under DOSBox with different
// DOS versions: before 3.10 the handler must leave DOS through its jump
// point, from 3.10 on it must answer "fail" where DOS allows it.
//
// It also checks the sharing bits the platform hands to function 3Dh, and
// the platform's refusal of file positions past 2^31 - 1 on
// CRITBIG.DVX, a sparse file of 3 GiB that the test script puts beside it:
// no extended error that function 59h still remembers may change that
// refusal into a sharing violation. And it checks how runs of console
// bytes reach a standard output that the stand-in plays (a device in
// cooked mode, one that stays cooked, a file), which record reads need a
// seek first, and how records are read ahead, with a block of memory past
// the segment and without one.
//
// Prints one line per check, "ok ..." or "FAIL ...", then "done"; the exit
// status is the number of failed checks.
#include <stdint.h>

#include "dvxku_config.hpp"
#include "platform/realmode/far_block.h"
#include "platform/realmode/realmode_dos.hpp"

extern "C" {
void fake_int21();
extern uint32_t fake_kept_int21;
extern volatile uint16_t fake_code;
extern volatile uint16_t fake_extended;
extern volatile uint16_t fake_console_calls;
extern volatile uint16_t fake_console_runs;
extern volatile uint16_t fake_seek_calls;
extern volatile uint16_t fake_largest_read;
extern volatile uint16_t fake_console_sets;
extern volatile uint16_t fake_console_info;
extern volatile uint8_t fake_console_device;
extern volatile uint8_t fake_console_cooked_only;
extern volatile uint8_t fake_armed;
extern volatile uint8_t fake_function;
extern volatile uint8_t fake_ah;
extern volatile uint8_t fake_extended_armed;
extern volatile uint8_t fake_returned;
extern volatile uint8_t fake_answer;
extern volatile uint8_t fake_registers_kept;
extern volatile uint8_t fake_open_al;
extern uint8_t fake_device_header[18];
}

namespace {

dvx::RealModeDos dos;
constexpr char name[] = "CRITPROB.TMP";
dvx::DosVersion version;
uint8_t failures = 0;

// Straight to DOS, past the platform, so that the report is written even
// when the platform has given up its console, and past the fake's own
// standard output and its count of console calls.
void put(const char* s) {
  const uint8_t device = fake_console_device;
  const uint16_t calls = fake_console_calls;
  fake_console_device = 0;
  for (; *s != 0; ++s) {
    DosRegisters r{};
    r.ax = 0x0600;
    r.dx = static_cast<uint8_t>(*s);
    asm volatile("movw %%cs, %0" : "=r"(r.ds));
    dvx_int21(&r);
  }
  fake_console_calls = calls;
  fake_console_device = device;
}

void put_hex(uint16_t v) {
  char digits[5];
  for (int i = 0; i < 4; ++i) digits[i] = "0123456789ABCDEF"[(v >> (12 - 4 * i)) & 0xF];
  digits[4] = 0;
  put(digits);
}

void check(bool ok, const char* what) {
  put(ok ? "ok " : "FAIL ");
  put(what);
  put("\r\n");
  if (!ok) ++failures;
}

void set_vector(uint8_t number, uint16_t segment, uint16_t offset) {
  DosRegisters r{};
  r.ax = static_cast<uint16_t>(0x2500 | number);
  r.ds = segment;
  r.dx = offset;
  dvx_int21(&r);
}

uint16_t code_segment() {
  uint16_t cs;
  asm volatile("movw %%cs, %0" : "=r"(cs));
  return cs;
}

void hook_int21() {
  DosRegisters r{};
  r.ax = 0x3521;
  r.ds = code_segment();
  dvx_int21(&r);
  fake_kept_int21 = static_cast<uint32_t>(r.es) << 16 | r.bx;
  set_vector(0x21, code_segment(), static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&fake_int21)));
}

void unhook_int21() {
  set_vector(0x21, static_cast<uint16_t>(fake_kept_int21 >> 16),
             static_cast<uint16_t>(fake_kept_int21));
}

bool can_fail() {
  return version.major > 3 || (version.major == 3 && version.minor >= 10);
}

// The next call of `function` meets a critical error.
void arm(uint8_t function, uint8_t ah, uint8_t code, uint16_t attribute) {
  fake_function = function;
  fake_ah = ah;
  fake_code = static_cast<uint16_t>(0xAB00 | code);  // only the low byte is the code
  fake_device_header[4] = static_cast<uint8_t>(attribute);
  fake_device_header[5] = static_cast<uint8_t>(attribute >> 8);
  fake_returned = 0;
  fake_registers_kept = 0;
  fake_armed = 1;
}

// The way out of the handler that this DOS version and AH call for.
void check_way_out(uint8_t ah) {
  bool fail_expected = can_fail() && (ah & 0x08) != 0;
  if (fail_expected) {
    check(fake_returned == 1 && fake_answer == 3, "  answered fail (AL = 3)");
    check(fake_registers_kept == 1, "  kept BX CX DX SI DI BP");
  } else {
    check(fake_returned == 0, "  left DOS through the jump point");
  }
}

// The probe's file, made new (from DOS 3 on, 5Bh finds it there after the
// first time, and it is opened instead), open for reading and writing.
bool make_file_with(dvx::Dos& on, uint16_t& handle) {
  dvx::DosStatus s = on.create(name, handle);
  if (s.error == dvx::dos_error::file_exists && !s.critical) {
    return on.open(name, dvx::Access::read_write, handle).ok();
  }
  return s.ok();
}

bool make_file(uint16_t& handle) {
  return make_file_with(dos, handle);
}

// The platform still works after the abandoned call: a file is made,
// written, read back and closed.
void check_dos_still_fit() {
  uint16_t handle = 0;
  bool ok = make_file(handle);
  uint8_t out[4] = {'d', 'v', 'x', 0x1A};
  uint8_t in[4] = {};
  uint16_t done = 0;
  int32_t position = -1;
  ok = ok && dos.write(handle, out, 4, done).ok() && done == 4;
  ok = ok && dos.seek(handle, dvx::SeekFrom::start, 0, position).ok() && position == 0;
  ok = ok && dos.read(handle, in, 4, done).ok() && done == 4;
  for (int i = 0; i < 4; ++i) ok = ok && in[i] == out[i];
  ok = ok && dos.close(handle).ok();
  dvx::DosVersion again = dos.version();
  ok = ok && again.major == version.major && again.minor == version.minor;
  check(ok, "  DOS goes on: create, write, seek, read, close, version");
}

struct Case {
  const char* name;
  uint8_t ah;
  uint8_t code;
  uint16_t attribute;
  bool character_device;
};

// AH bit 3: "fail" allowed; bit 7: not a disk. The attribute's low byte
// decides between a character device and a disk when bit 7 of AH is set.
constexpr Case read_cases[] = {
    {"disk not ready", 0x08, 0x02, 0x0000, false},
    {"disk failure, fail not allowed", 0x00, 0x0C, 0x0000, false},
    {"character device not ready", 0x88, 0x02, 0x8000, true},
    {"not a disk, attribute bit 7 set", 0x88, 0x0A, 0x80C0, false},
};

void run_read_case(const Case& c) {
  put(c.name);
  put("\r\n");
  fake_extended = 0x0015;
  fake_extended_armed = 1;
  arm(0x3F, c.ah, c.code, c.attribute);
  uint8_t buffer[8];
  uint16_t done = 0x7777;
  dvx::DosStatus s = dos.read(0, buffer, sizeof buffer, done);
  fake_extended_armed = 0;
  check(s.critical, "  the call ends with a critical error");
  check(s.critical_error.code == c.code, "  error code from DI");
  check(s.critical_error.character_device == c.character_device, "  device kind");
  uint8_t extended = version.major >= 3 ? 0x15 : 0x00;
  check(s.critical_error.extended == extended, "  extended error (DOS 3 and later)");
  check_way_out(c.ah);
  check_dos_still_fit();
}

void run_disk_reset_case() {
  put("critical error during the disk reset\r\n");
  arm(0x0D, 0x08, 0x00, 0x0000);
  dos.disk_reset();
  check(fake_returned == 1 && fake_answer == 0, "  answered ignore (AL = 0)");
  check_dos_still_fit();
}

void run_console_case() {
  put("critical error while a console byte is written\r\n");
  fake_console_calls = 0;
  arm(0x06, 0x88, 0x02, 0x8000);
  dos.console_byte('x');
  dos.console_byte('y');
  dos.console_byte('z');
  uint16_t tried = fake_console_calls;
  check_way_out(0x88);
  check(tried == 1, "  no console byte tried after the failure");
  check_dos_still_fit();
}

// The standard output as the fake plays it: a device (or a file) with
// this information word. Each case takes a platform of its own, which
// asks DOS about the standard output once, at its first run of bytes.
void play_console(uint16_t info, bool cooked_only) {
  fake_console_info = info;
  fake_console_cooked_only = cooked_only ? 1 : 0;
  fake_console_calls = 0;
  fake_console_runs = 0;
  fake_console_sets = 0;
  fake_console_device = 1;
}

constexpr uint8_t five[] = {'a', 'b', 'c', '\r', '\n'};
uint8_t long_run[DVX_FAR_CONSOLE_BYTES + 88];
constexpr uint16_t cooked_console = 0x80D3;  // device, console in and out, not raw
constexpr uint16_t raw_bit = 0x0020;

dvx::RealModeDos cooked_dos;
dvx::RealModeDos stubborn_dos;
dvx::RealModeDos file_dos;
dvx::RealModeDos failing_dos;

void run_console_run_cases() {
  put("runs of console bytes on a device in cooked mode\r\n");
  play_console(cooked_console, false);
  cooked_dos.console_bytes(five, 5);
  check(fake_console_sets == 1 && fake_console_info == (cooked_console | raw_bit),
        "  made raw (44h, AL = 01h) before the first run");
  check(fake_console_runs == 1 && fake_console_calls == 0, "  the run in one call of 40h");
  cooked_dos.console_bytes(five, 2);
  cooked_dos.console_bytes(five, 0);
  check(fake_console_runs == 2 && fake_console_sets == 1,
        "  one 40h for each further run, none for no bytes, no second 44h");
  cooked_dos.give_back_console_mode();
  check(fake_console_sets == 2 && fake_console_info == cooked_console,
        "  given its mode back at the end");

  put("a device that stays cooked\r\n");
  play_console(cooked_console, true);
  stubborn_dos.console_bytes(five, 5);
  stubborn_dos.console_bytes(five, 2);
  check(fake_console_runs == 0 && fake_console_calls == 7, "  one call of 06h per byte");
  stubborn_dos.give_back_console_mode();
  check(fake_console_sets == 2 && fake_console_info == cooked_console, "  its mode as it was");

  // A file shows no line as it comes: its runs are gathered and written
  // up to 4 KiB a call, the rest when the console is flushed.
  put("a file as the standard output\r\n");
  play_console(0x0002, false);
  file_dos.console_bytes(five, 5);
  file_dos.console_bytes(five, 2);
  check(fake_console_sets == 0 && fake_console_runs == 0, "  runs gathered, no 44h set");
  file_dos.console_bytes(long_run, sizeof long_run);
  check(fake_console_runs == 2, "  a run past 4 KiB: what was gathered, then the run");
  file_dos.console_bytes(five, 5);
  file_dos.console_byte('z');
  check(fake_console_runs == 3 && fake_console_calls == 1,
        "  a single byte after the gathered ones");
  file_dos.console_bytes(five, 5);
  file_dos.flush_console();
  file_dos.flush_console();
  check(fake_console_runs == 4, "  the flush writes what is gathered, once");

  put("critical error while a run of console bytes is written\r\n");
  play_console(cooked_console | raw_bit, false);
  arm(0x40, 0x88, 0x02, 0x8000);
  failing_dos.console_bytes(five, 5);
  uint16_t runs = fake_console_runs;
  check_way_out(0x88);
  failing_dos.console_bytes(five, 5);
  failing_dos.console_byte('z');
  check(runs == 1 && fake_console_runs == 1 && fake_console_calls == 0,
        "  no console byte tried after the failure");
  fake_console_device = 0;
  check_dos_still_fit();
}

// Records read in order need no seek; any other read, and any other call
// on the handle in between, seeks first. The bytes are always the ones at
// the position asked for.
dvx::RealModeDos reading_dos;
uint8_t records[1300];

bool holds_bytes_of(const uint8_t* bytes, uint16_t done, int32_t position, uint16_t expected) {
  if (done != expected) return false;
  for (uint16_t i = 0; i < done; ++i) {
    if (bytes[i] != static_cast<uint8_t>((position + i) * 7)) return false;
  }
  return true;
}

// The file of the record cases: as the earlier cases left it, cut to
// nothing (a write of 0 bytes at the start), then the records.
bool make_records_file(dvx::RealModeDos& on, uint16_t& handle) {
  for (uint16_t i = 0; i < sizeof records; ++i) records[i] = static_cast<uint8_t>(i * 7);
  uint16_t done = 0;
  return make_file_with(on, handle) && on.write(handle, records, 0, done).ok() &&
         on.write(handle, records, sizeof records, done).ok() && done == sizeof records;
}

void run_record_read_case() {
  put("records read in and out of order\r\n");
  uint16_t handle = 0;
  uint16_t done = 0;
  bool ok = make_records_file(reading_dos, handle);
  struct Step {
    int32_t position;
    uint16_t expected;
    uint16_t seeks;  // calls of 42h the read takes
    bool other_call_first;
  };
  // After the write (which left the pointer at the end); on from there;
  // back; a part record at the end; past the end; on after a seek of the
  // tool's own to the end, which moved the pointer away.
  constexpr Step steps[] = {{0, 512, 1, false},   {512, 512, 0, false},  {0, 512, 1, false},
                            {512, 512, 0, false}, {1024, 276, 0, false}, {1300, 0, 0, false},
                            {1536, 0, 1, false},  {512, 512, 1, false},  {1024, 276, 1, true}};
  for (const Step& step : steps) {
    if (step.other_call_first) {
      int32_t position = 0;
      ok = ok && reading_dos.seek(handle, dvx::SeekFrom::end, 0, position).ok();
    }
    uint8_t buffer[512];
    uint16_t seeks = fake_seek_calls;
    ok = ok && reading_dos.read_at(handle, step.position, buffer, 512, done).ok();
    ok = ok && holds_bytes_of(buffer, done, step.position, step.expected);
    ok = ok && fake_seek_calls - seeks == step.seeks;
  }
  ok = reading_dos.close(handle).ok() && ok;
  check(ok, "  the bytes asked for, a seek only where the pointer is elsewhere");
}

// Records are fetched a block a call, and the view shows the first bytes
// of each whole record: with a block of memory past the segment (60 KiB a
// call) only the bytes asked for, a double word at a time; where DOS had
// no memory to give, whole records in the near buffer. A block read that
// fails holds nothing, so that each record is then read by itself and meets
// a failure among them at its own read.
bool holds_heads_of(const dvx::RecordsView& view, int32_t position, int32_t count,
                    uint16_t stride) {
  if (view.count != count || (count > 0 && view.stride != stride)) return false;
  for (int32_t k = 0; k < count; ++k) {
    if (!holds_bytes_of(view.bytes + k * stride, stride, position + k * 512, stride)) return false;
  }
  return true;
}

void run_read_ahead_case(dvx::RealModeDos& on, uint16_t block_bytes, uint16_t stride) {
  uint16_t handle = 0;
  fake_largest_read = 0;
  bool ok = make_records_file(on, handle);
  struct Step {
    int32_t position;
    int32_t count;  // whole records in the view
    bool reopen;    // the file opened anew first: nothing read ahead of it
    bool block_fails;
  };
  // Both whole records in one view; on from the second; the part record at
  // the end, which no view shows; a block read that fails.
  constexpr Step steps[] = {
      {0, 2, false, false}, {512, 1, false, false}, {1024, 0, false, false}, {0, 0, true, true}};
  for (const Step& step : steps) {
    if (step.reopen) {
      ok = ok && on.close(handle).ok() && on.open(name, dvx::Access::read_only, handle).ok();
    }
    if (step.block_fails) arm(0x3F, 0x08, 0x02, 0x0000);
    dvx::RecordsView view;
    ok = ok && on.fetch_records(handle, step.position, 512, 26, view).ok() &&
         holds_heads_of(view, step.position, step.count, stride);
    if (step.block_fails) ok = ok && fake_armed == 0;
    on.unfetch(handle, dvx::FileView{view.bytes, 0});
  }
  check(ok, "  whole records a block a call, none after a failed block");
  check(fake_largest_read == block_bytes, block_bytes == DVX_FAR_READ_BYTES
                                              ? "  the block as large as the far block's"
                                              : "  the block as large as the near buffer");
  check(on.close(handle).ok(), "  closed");
}

dvx::RealModeDos crowded_dos;
dvx::RealModeDos crowded_file_dos;

void run_read_ahead_cases() {
  put("records read ahead\r\n");
  run_read_ahead_case(reading_dos, DVX_FAR_READ_BYTES, 28);
  // As the start-up code leaves it where DOS has no block to give.
  put("records read ahead, no far block\r\n");
  dvx_far_segment = 0;
  run_read_ahead_case(crowded_dos, dvx::config::realmode_read_ahead_bytes, 512);
  // Nor is a standard output that is a file gathered then: each run is
  // written as it comes.
  play_console(0x0002, false);
  crowded_file_dos.console_bytes(five, 5);
  crowded_file_dos.console_bytes(five, 2);
  check(fake_console_runs == 2, "  a file as the standard output: one call of 40h per run");
  fake_console_device = 0;
}

// Deny-write is asked for with the sharing bits of 3Dh from DOS 3 on; DOS 2
// knows none and may take them for an invalid access code.
void run_sharing_case() {
  put("an open with deny-write\r\n");
  uint16_t handle = 0;
  bool ok = make_file(handle) && dos.close(handle).ok();
  // A create finds the file there: from DOS 3 on "create new file" (5Bh)
  // leaves it and says so; DOS 2's 3Ch makes it anew.
  dvx::DosStatus again = dos.create(name, handle);
  if (version.major >= 3) {
    check(again.error == dvx::dos_error::file_exists && !again.critical,
          "  a create of a file that is there: DOS error 50h, file exists");
  } else {
    check(again.ok() && dos.close(handle).ok(), "  a create of a file that is there: made anew");
  }
  ok = ok &&
       dos.open_with_sharing(name, dvx::Access::write_only, dvx::Sharing::deny_write, handle).ok();
  uint8_t al = fake_open_al;
  ok = ok && dos.close(handle).ok();
  check(ok, "  opened and closed");
  check(al == (version.major >= 3 ? 0x21 : 0x01),
        version.major >= 3 ? "  AL = 21h: write-only, deny write" : "  AL = 01h: no sharing bits");
  ok = dos.open(name, dvx::Access::read_write, handle).ok();
  al = fake_open_al;
  ok = ok && dos.close(handle).ok();
  check(ok && al == 0x02, "  compatibility mode: AL = 02h");
}

constexpr char big_name[] = "CRITBIG.DVX";

void run_long_file_case() {
  put("a file of 3 GiB\r\n");
  uint16_t handle = 0;
  if (!dos.open(big_name, dvx::Access::read_only, handle).ok()) {
    put("  no CRITBIG.DVX: left out\r\n");
    return;
  }
  // What a sharing violation earlier in the run would have left behind.
  fake_extended = dvx::dos_error::sharing_violation;
  fake_extended_armed = 1;
  int32_t position = -1;
  dvx::DosStatus s = dos.seek(handle, dvx::SeekFrom::end, 0, position);
  check(!s.ok() && !s.critical && s.error == dvx::dos_error::access_denied,
        "  its end is refused with access denied");
  check(position == -1, "  no position handed out");
  check(s.extended == dvx::dos_error::access_denied,
        "  the extended error is the refusal's, not what 59h remembers");
  s = dos.seek(handle, dvx::SeekFrom::start, 0x7FFFFFFF, position);
  check(s.ok() && position == 0x7FFFFFFF, "  2^31 - 1 is still reached");
  uint16_t missing = 0;
  dvx::DosStatus refused = dos.open("CRITNONE.DVX", dvx::Access::read_only, missing);
  check(refused.error == dvx::dos_error::file_not_found && !refused.critical,
        "  a missing file: DOS error 2");
  check(refused.extended == (version.major >= 3 ? dvx::dos_error::sharing_violation
                                                : dvx::dos_error::file_not_found),
        version.major >= 3 ? "  a failure DOS answered carries what 59h tells of it"
                           : "  DOS 2 has no 59h: the failure is its own extended error");
  s = dos.seek(handle, dvx::SeekFrom::current, 1, position);
  check(!s.ok() && position == 0x7FFFFFFF, "  one byte further is refused");
  fake_extended_armed = 0;
  check(dos.close(handle).ok(), "  closed");
}

uint32_t vector_24h() {
  DosRegisters r{};
  r.ax = 0x3524;
  r.ds = code_segment();
  dvx_int21(&r);
  return static_cast<uint32_t>(r.es) << 16 | r.bx;
}

}  // namespace

extern "C" [[noreturn]] void dvx_main() {
  version = dos.version();
  put("DOS ");
  put_hex(static_cast<uint16_t>(version.major << 8 | version.minor));
  put("\r\n");
  uint32_t kept = vector_24h();
  dos.take_critical_errors();
  uint32_t ours = static_cast<uint32_t>(code_segment()) << 16 |
                  static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&dvx_critical_handler));
  check(vector_24h() == ours, "interrupt 24h is the tool's handler");
  hook_int21();
  for (const Case& c : read_cases) run_read_case(c);
  run_disk_reset_case();
  run_console_case();
  run_console_run_cases();
  run_record_read_case();
  run_read_ahead_cases();
  run_sharing_case();
  run_long_file_case();
  unhook_int21();
  dos.give_back_critical_errors();
  check(vector_24h() == kept, "interrupt 24h given back");
  DosRegisters r{};
  r.ax = 0x4100;  // delete the scratch file
  r.ds = code_segment();
  r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name));
  dvx_int21(&r);
  put("done\r\n");
  dos.end_process(failures);
}
