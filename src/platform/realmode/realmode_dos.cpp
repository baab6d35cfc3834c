#include "realmode_dos.hpp"

#include "dvxku_config.hpp"
#include "far_block.h"

namespace dvx {

namespace {

// The bytes read ahead, in the data behind the program (never in the file):
// the records that the tool's views show.
constexpr uint16_t read_ahead_bytes = config::realmode_read_ahead_bytes;
uint8_t read_ahead_buffer[read_ahead_bytes];

// Under DOS the call, not the bytes, is what a read or write costs: the far
// block (far_block.h) takes users.dvx 60 KiB a call, and the bytes of a
// standard output that is a file up to 4 KiB a call.
constexpr uint16_t far_read_bytes = DVX_FAR_READ_BYTES;
constexpr uint16_t far_console_bytes = DVX_FAR_CONSOLE_BYTES;

constexpr uint16_t carry_flag = 0x0001;
constexpr uint8_t critical_error_vector = 0x24;
constexpr uint16_t standard_output = 1;
// Bit 5 of a device's information word: raw (binary) mode.
constexpr uint16_t raw_mode = 0x0020;

uint16_t segment() {
  uint16_t cs;
  asm volatile("movw %%cs, %0" : "=r"(cs));
  return cs;
}

uint16_t offset_of(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// The first `dwords` double words of each of `records` records that lie
// `record_length` bytes apart in another segment, one after the other into
// the program's: the few bytes a record loop looks at, without the rest.
void copy_heads_from_far(uint8_t* to, uint16_t from_segment, uint16_t from_offset,
                         uint16_t record_length, uint16_t dwords, uint16_t records) {
  const void* from = reinterpret_cast<const void*>(uintptr_t{from_offset});
  const uint32_t skip = record_length - dwords * 4u;
  uint32_t n = records;
  uint32_t each = dwords;
  asm volatile(
      "pushw %%ds\n\t"
      "movw %w[segment], %%ds\n"
      "1:\n\t"
      "movl %[each], %%ecx\n\t"
      "rep movsl\n\t"
      "addl %[skip], %%esi\n\t"
      "decl %[n]\n\t"
      "jnz 1b\n\t"
      "popw %%ds"
      : "+D"(to), "+S"(from), [n] "+r"(n)
      : [segment] "r"(from_segment), [skip] "r"(skip), [each] "r"(each)
      : "ecx", "cc", "memory");
}

void copy_to_far(uint16_t to_segment, uint16_t to_offset, const uint8_t* from, uint16_t count) {
  void* to = reinterpret_cast<void*>(uintptr_t{to_offset});
  uint32_t dwords = count >> 2;
  const uint32_t rest = count & 3u;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w[segment], %%es\n\t"
      "rep movsl\n\t"
      "movl %[rest], %%ecx\n\t"
      "rep movsb\n\t"
      "popw %%es"
      : "+D"(to), "+S"(from), "+c"(dwords)
      : [segment] "r"(to_segment), [rest] "r"(rest)
      : "memory");
}

// Not inline: the registers of every call are set up by one piece of code,
// which keeps DVXKU.COM smaller, and the text space larger, by that much.
[[gnu::noinline]] DosRegisters call_registers(uint8_t function, uint8_t al = 0) {
  DosRegisters r;
  r.ax = static_cast<uint16_t>(function << 8 | al);
  r.bx = 0;
  r.cx = 0;
  r.dx = 0;
  r.si = 0;
  r.di = 0;
  r.ds = segment();
  r.es = 0;
  r.flags = 0;
  return r;
}

// One interrupt 21h call. Gives true when a critical error met it; the
// handler has then already answered DOS (or left it).
bool call(DosRegisters& r) {
  dvx_critical_pending = 0;
  dvx_int21(&r);
  return dvx_critical_pending != 0;
}

// The same, true where DOS did what was asked: no critical error, CF clear.
bool call_went_through(DosRegisters& r) {
  return !call(r) && (r.flags & carry_flag) == 0;
}

CriticalError recorded_critical_error() {
  CriticalError e;
  e.code = dvx_critical_code;
  e.character_device = is_character_device_failure(dvx_critical_ah, dvx_critical_attribute);
  e.extended = dvx_critical_extended;
  return e;
}

// What function 59h tells of the failure DOS has just reported, asked at
// once, before another call can change it. DOS 2 has no 59h: there the
// failure is all there is to tell.
uint8_t extended_error_of(uint8_t code) {
  if (dvx_dos_major < 3) return code;
  DosRegisters r = call_registers(0x59);
  r.bx = 0;
  (void)call(r);
  return static_cast<uint8_t>(r.ax);
}

// The outcome of the file call just made: the critical error first, since
// DOS reports a failed call after "fail" with a code of its own.
DosStatus outcome_of(const DosRegisters& r) {
  if (dvx_critical_pending != 0) return DosStatus::critical_failure(recorded_critical_error());
  if ((r.flags & carry_flag) != 0) {
    const uint8_t code = static_cast<uint8_t>(r.ax);
    return DosStatus::failure(code, extended_error_of(code));
  }
  return DosStatus::success();
}

DosStatus file_call(DosRegisters& r) {
  (void)call(r);
  return outcome_of(r);
}

// Function 44h, AL = 00h; false when DOS refuses it.
bool information_of(uint16_t handle, uint16_t& info) {
  DosRegisters r = call_registers(0x44, 0x00);
  r.bx = handle;
  if (!call_went_through(r)) return false;
  info = r.dx;
  return true;
}

}  // namespace

DosVersion RealModeDos::version() {
  DosRegisters r = call_registers(0x30);
  (void)call(r);
  DosVersion v;
  v.major = static_cast<uint8_t>(r.ax);  // 0 on DOS 1
  v.minor = static_cast<uint8_t>(r.ax >> 8);
  dvx_dos_major = v.major;
  dvx_dos_minor = v.minor;
  return v;
}

void RealModeDos::take_critical_errors() {
  DosRegisters get = call_registers(0x35, critical_error_vector);
  (void)call(get);
  kept_handler_offset_ = get.bx;
  kept_handler_segment_ = get.es;
  DosRegisters set = call_registers(0x25, critical_error_vector);
  set.dx = offset_of(reinterpret_cast<const void*>(&dvx_critical_handler));
  (void)call(set);
  handler_taken_ = true;
}

void RealModeDos::give_back_critical_errors() {
  if (!handler_taken_) return;
  DosRegisters set = call_registers(0x25, critical_error_vector);
  set.ds = kept_handler_segment_;
  set.dx = kept_handler_offset_;
  (void)call(set);
  handler_taken_ = false;
}

uint16_t RealModeDos::device_info(uint16_t handle) {
  uint16_t info = 0;
  return information_of(handle, info) ? info : 0;  // no device: as a file
}

bool RealModeDos::break_checking() {
  DosRegisters r = call_registers(0x33, 0x00);
  (void)call(r);
  return (r.dx & 0xFF) != 0;
}

void RealModeDos::set_break_checking(bool on) {
  DosRegisters r = call_registers(0x33, 0x01);
  r.dx = on ? 1 : 0;
  (void)call(r);
}

// "Create new file" (5Bh) from DOS 3 on: a file that is there already is
// left as it is, DOS error 50h. DOS 2 has only 3Ch, which cuts such a file;
// it runs one program at a time, so none can appear since the open looked.
DosStatus RealModeDos::create(const char* name, uint16_t& handle) {
  DosRegisters r = call_registers(dvx_dos_major >= 3 ? 0x5B : 0x3C);
  r.cx = 0;  // a normal file
  r.dx = offset_of(name);
  DosStatus s = file_call(r);
  if (s.ok()) handle = r.ax;
  return s;
}

DosStatus RealModeDos::open(const char* name, Access access, uint16_t& handle) {
  return open_with_sharing(name, access, Sharing::compatibility, handle);
}

// DOS 2 knows no sharing bits and may refuse them as an invalid access
// code; from DOS 3 on they are taken, and enforced where SHARE is loaded
// (or a network drive is the current one). Without SHARE they do nothing.
DosStatus RealModeDos::open_with_sharing(const char* name, Access access, Sharing sharing,
                                         uint16_t& handle) {
  uint8_t al = static_cast<uint8_t>(access);
  if (dvx_dos_major >= 3) al = static_cast<uint8_t>(al | static_cast<uint8_t>(sharing));
  DosRegisters r = call_registers(0x3D, al);
  r.dx = offset_of(name);
  DosStatus s = file_call(r);
  if (s.ok()) handle = r.ax;
  return s;
}

DosStatus RealModeDos::close(uint16_t handle) {
  forget_position(handle);
  if (handle == ahead_handle_) ahead_lent_ = false;
  if (handle == far_handle_) far_end_ = 0;
  DosRegisters r = call_registers(0x3E);
  r.bx = handle;
  return file_call(r);
}

// Functions 3Fh and 40h at the file pointer, as they are, on bytes at
// DS:DX = segment:offset.
DosStatus RealModeDos::transfer(uint8_t function, uint16_t handle, uint16_t in_segment,
                                uint16_t offset, uint16_t count, uint16_t& done) {
  forget_position(handle);
  DosRegisters r = call_registers(function);
  r.bx = handle;
  r.cx = count;
  r.dx = offset;
  r.ds = in_segment;
  DosStatus s = file_call(r);
  done = s.ok() ? r.ax : 0;
  return s;
}

DosStatus RealModeDos::read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done) {
  return transfer(0x3F, handle, segment(), offset_of(buffer), count, done);
}

DosStatus RealModeDos::write(uint16_t handle, const uint8_t* buffer, uint16_t count,
                             uint16_t& done) {
  if (handle == far_handle_) far_end_ = 0;
  return transfer(0x40, handle, segment(), offset_of(buffer), count, done);
}

// DOS gives the new position in DX:AX as an unsigned 32-bit number; one past
// 2^31 - 1 (a file of 2 GiB or more on FAT32 or a network drive) does not fit
// the tool's lengths, and is refused as the hosted builds refuse it, never
// handed on as a negative length.
DosStatus RealModeDos::seek(uint16_t handle, SeekFrom from, int32_t offset, int32_t& position) {
  forget_position(handle);
  DosRegisters r = call_registers(0x42, static_cast<uint8_t>(from));
  r.bx = handle;
  uint32_t bits = static_cast<uint32_t>(offset);
  r.cx = static_cast<uint16_t>(bits >> 16);
  r.dx = static_cast<uint16_t>(bits);
  DosStatus s = file_call(r);
  if (!s.ok()) return s;
  uint32_t reached = static_cast<uint32_t>(r.dx) << 16 | r.ax;
  // DOS has not failed the seek, so function 59h would tell of some
  // earlier failure, perhaps a sharing violation, and make the refusal a
  // 70: the extended error is the refusal's own.
  if (reached > 0x7FFFFFFFu) return DosStatus::failure(dos_error::access_denied);
  position = static_cast<int32_t>(reached);
  return s;
}

// Function 57h, AL = 00h: the date and time of the last write, and the
// length. The seek to the end leaves the pointer there, which this layer
// then no longer takes as known. DOS keeps the time to two seconds, so a
// rewrite at the same length within them goes unseen.
bool RealModeDos::file_state(uint16_t handle, FileState& state) {
  DosRegisters r = call_registers(0x57, 0x00);
  r.bx = handle;
  if (!call_went_through(r)) return false;
  state.words[0] = r.cx;
  state.words[1] = r.dx;
  int32_t end = 0;
  if (!seek(handle, SeekFrom::end, 0, end).ok()) return false;
  state.words[2] = static_cast<uint32_t>(end);
  return true;
}

// Records are read in order, each where the last one ended: DOS's file
// pointer is there already, and the seek is left out. Only this layer moves
// the pointers of the tool's handles, so what it remembers holds until its
// next call on that handle; a failed read leaves the pointer unknown.
DosStatus RealModeDos::read_into(uint16_t handle, int32_t position, uint16_t in_segment,
                                 uint16_t offset, uint16_t count, uint16_t& done) {
  done = 0;
  if (!position_known_ || handle != known_handle_ || position != known_position_) {
    int32_t reached = 0;
    DosStatus s = seek(handle, SeekFrom::start, position, reached);
    if (!s.ok()) return s;
  }
  DosStatus s = transfer(0x3F, handle, in_segment, offset, count, done);
  const uint32_t after = static_cast<uint32_t>(position) + done;
  if (s.ok() && after <= 0x7FFFFFFFu) {
    position_known_ = true;
    known_handle_ = handle;
    known_position_ = static_cast<int32_t>(after);
  }
  return s;
}

DosStatus RealModeDos::read_at(uint16_t handle, int32_t position, uint8_t* buffer, uint16_t count,
                               uint16_t& done) {
  return read_into(handle, position, segment(), offset_of(buffer), count, done);
}

// Under DOS the call, not the bytes, is what a read costs: a block of
// records comes with one call of 3Fh instead of one call each, into the far
// block, and only the bytes the loop looks at come out of it into the near
// buffer, a double word at a time (a whole record copied is what a run
// spent its time on). Without a far block the near buffer takes whole
// records, a block a call. A block read that fails may have met a failure
// that lies beyond the records asked for (a bad sector, a locked region of
// a later record): nothing is held then, and the tool reads each record by
// itself from there on, so that each meets its failure at its own read.
DosStatus RealModeDos::fetch_records(uint16_t handle, int32_t position, uint16_t record_length,
                                     uint16_t wanted, RecordsView& view) {
  view = RecordsView{};
  if (ahead_lent_ && ahead_handle_ != handle) return DosStatus::success();
  const bool far = dvx_far_segment != 0;
  uint16_t stride = record_length;
  uint16_t held = 0;  // bytes from the position on
  if (!far) {
    if (!read_at(handle, position, read_ahead_buffer, read_ahead_bytes, held).ok()) {
      return DosStatus::success();
    }
  } else {
    if (handle != far_handle_ || position < far_start_ || far_end_ - position < record_length) {
      far_handle_ = handle;
      far_start_ = position;
      far_end_ = position;
      if (!read_into(handle, position, dvx_far_segment, 0, far_read_bytes, held).ok()) {
        return DosStatus::success();
      }
      far_end_ = position + held;
    }
    held = static_cast<uint16_t>(far_end_ - position);
    stride = static_cast<uint16_t>((wanted + 3u) & ~3u);
  }
  uint16_t count = held / record_length;
  if (count > read_ahead_bytes / stride) count = read_ahead_bytes / stride;
  if (count == 0) return DosStatus::success();
  if (far) {
    copy_heads_from_far(read_ahead_buffer, dvx_far_segment,
                        static_cast<uint16_t>(position - far_start_), record_length,
                        static_cast<uint16_t>(stride / 4), count);
  }
  ahead_lent_ = true;
  ahead_handle_ = handle;
  view = RecordsView{read_ahead_buffer, count, stride};
  return DosStatus::success();
}

void RealModeDos::unfetch(uint16_t handle, const FileView& view) {
  (void)view;
  if (handle == ahead_handle_) ahead_lent_ = false;
}

// A standard output on a device that fails would fail again for every byte,
// each time after the device's own wait, and the failure report could not
// be shown there either. So the first critical error silences the console:
// the run goes on and its files are still written.
void RealModeDos::console_byte(uint8_t byte) {
  if (byte == 0xFF || console_lost_) return;  // 06h would read a key for FFh
  flush_console();
  DosRegisters r = call_registers(0x06);
  r.dx = byte;
  if (call(r)) console_lost_ = true;
}

// A run of console bytes goes out in one call of function 40h where that
// call is what 06h is for each byte: a file takes the bytes as they are,
// and so does a device in raw mode, where DOS neither looks for Ctrl-C
// (which it does on every handle write to a device in cooked mode, BREAK
// off or not) nor expands tabs. A device is made raw on the first run and
// given its mode back at the end; one that cannot be made raw gets its
// bytes one 06h call at a time. A file is no screen that shows each line as
// it comes: there the runs are gathered in the far block, where there is
// one, and written up to 4 KiB a call.
void RealModeDos::choose_console_way() {
  console_way_ = ConsoleWay::bytes;
  uint16_t info = 0;
  if (!information_of(standard_output, info)) return;
  if ((info & device_bits::is_device) == 0) {
    console_way_ = dvx_far_segment != 0 ? ConsoleWay::gathered : ConsoleWay::runs;
    return;
  }
  if ((info & raw_mode) == 0) {
    DosRegisters set = call_registers(0x44, 0x01);
    set.bx = standard_output;
    set.dx = static_cast<uint16_t>((info & 0x00FF) | raw_mode);  // DH must be 0
    if (!call_went_through(set)) return;
    raw_made_ = true;
    kept_console_info_ = info;
    // A DOS that answers but keeps the device cooked would look for Ctrl-C.
    if (!information_of(standard_output, info) || (info & raw_mode) == 0) return;
  }
  console_way_ = ConsoleWay::runs;
}

// The same silence after a critical error as for a single byte: what is
// gathered then is dropped at its flush. Gathered runs come first, as a
// run's progress lines do.
void RealModeDos::console_bytes(const uint8_t* bytes, uint16_t count) {
  if (console_way_ == ConsoleWay::gathered) {
    gather_console(bytes, count);
    return;
  }
  if (console_lost_ || count == 0) return;  // 40h with no bytes would cut a file
  if (console_way_ == ConsoleWay::unknown) choose_console_way();
  if (console_way_ == ConsoleWay::gathered) {
    gather_console(bytes, count);
  } else if (console_way_ == ConsoleWay::runs) {
    write_console(segment(), offset_of(bytes), count);
  } else {
    Dos::console_bytes(bytes, count);
  }
}

// A run that does not fit behind what is gathered goes after it; one of
// the whole size or more is written as it is.
void RealModeDos::gather_console(const uint8_t* bytes, uint16_t count) {
  if (count > far_console_bytes - console_gathered_) flush_console();
  if (count >= far_console_bytes) {
    write_console(segment(), offset_of(bytes), count);
    return;
  }
  copy_to_far(dvx_far_segment, static_cast<uint16_t>(far_read_bytes + console_gathered_), bytes,
              count);
  console_gathered_ = static_cast<uint16_t>(console_gathered_ + count);
}

// A console lost to a critical error drops what it had gathered.
void RealModeDos::flush_console() {
  const uint16_t n = console_gathered_;
  console_gathered_ = 0;
  if (n != 0 && !console_lost_) write_console(dvx_far_segment, far_read_bytes, n);
}

void RealModeDos::write_console(uint16_t from_segment, uint16_t from_offset, uint16_t count) {
  uint16_t done = 0;
  if (transfer(0x40, standard_output, from_segment, from_offset, count, done).critical) {
    console_lost_ = true;
  }
}

void RealModeDos::wait_for_key() {
  flush_console();
  DosRegisters r = call_registers(0x0C, 0x07);
  (void)call(r);
}

void RealModeDos::disk_reset() {
  DosRegisters r = call_registers(0x0D);
  dvx_critical_ignore = 1;
  (void)call(r);
  dvx_critical_ignore = 0;
}

uint16_t RealModeDos::command_tail(uint8_t* out, uint16_t capacity) {
  uint16_t n = 0;
  while (n < capacity && n < command_tail_capacity) {
    out[n] = dvx_psp[0x81 + n];
    if (out[n++] == '\r') break;
  }
  return n;
}

void RealModeDos::give_back_console_mode() {
  if (!raw_made_) return;
  DosRegisters r = call_registers(0x44, 0x01);
  r.bx = standard_output;
  r.dx = kept_console_info_ & 0x00FF;
  (void)call(r);
  raw_made_ = false;
}

void RealModeDos::end_process(uint8_t status) {
  flush_console();
  give_back_console_mode();
  dvx_exit(status);
}

}  // namespace dvx
