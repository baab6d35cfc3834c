/*
 * Keeps a DOS in memory for tests, and runs the services on it. The file calls share one shape:
 * log the call, let a scripted fault answer first, then check handle and access, and only then
 * touch stored bytes. A handle holds a name and a position while the bytes stay with the name, so
 * two handles on one file see the same contents. Call counts run over the object's whole life, so
 * a fault must be set before the call it aims at. The end of the process is an exception, which
 * run_services turns into an exit status.
 */
#include "fake_dos.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "rt/runtime.hpp"
#include "rt/services.hpp"

namespace dvx::test {

namespace {

// DOS starts a program with handles 0 to 4 already open, so its first file gets 5.
constexpr uint16_t first_handle = 5;
constexpr uint8_t invalid_handle = 0x06;
constexpr uint8_t seek_error = 0x19;

// Every run gets this same buffer, so a new run takes over the bytes of the one before.
alignas(4) uint8_t text_space[max_text_space];

bool counts_as_any(Call kind) {
  return kind != Call::any;
}

}  // namespace

void FakeDos::add_file(std::string_view name, std::string_view bytes, bool read_only) {
  add_file(name, byte_vector(bytes), read_only);
}

void FakeDos::add_file(std::string_view name, std::vector<uint8_t> bytes, bool read_only) {
  // Assigning a whole File replaces one of the same name and sets its change count back to 0.
  // Handles open on it stay, as they hold only the name.
  files_[std::string(name)] = File{std::move(bytes), read_only};
}

bool FakeDos::has_file(std::string_view name) const {
  return files_.count(std::string(name)) != 0;
}

std::vector<uint8_t> FakeDos::file_bytes(std::string_view name) const {
  auto it = files_.find(std::string(name));
  // A test that asks for a file the run never made has it wrong; an empty
  // answer would let a check for an empty file pass.
  if (it == files_.end()) throw std::logic_error("no file " + std::string(name));
  return it->second.bytes;
}

std::string FakeDos::file_text(std::string_view name) const {
  std::vector<uint8_t> b = file_bytes(name);
  return std::string(b.begin(), b.end());
}

void FakeDos::redirect(bool input, bool output) {
  // A redirected handle is a file: bit 7 clear.
  input_info = input ? 0 : device_bits::is_device | device_bits::console_input;
  output_info = output ? 0 : device_bits::is_device | device_bits::console_output;
}

void FakeDos::fail_call(Call kind, int nth, uint8_t dos_error, uint8_t extended) {
  faults_.push_back(
      Fault{kind, nth, DosStatus::failure(dos_error, extended == 0 ? dos_error : extended)});
}

void FakeDos::critical_on_call(Call kind, int nth, CriticalError e) {
  faults_.push_back(Fault{kind, nth, DosStatus::critical_failure(e)});
}

void FakeDos::short_write(int nth, uint16_t stored) {
  // A second call for the same nth replaces the first. Among faults_ it is the other way round:
  // the one added first wins.
  short_writes_[nth] = stored;
}

void FakeDos::fail_calls_from(Call kind, int nth, uint8_t dos_error, uint8_t extended) {
  faults_.push_back(
      Fault{kind, nth, DosStatus::failure(dos_error, extended == 0 ? dos_error : extended), true});
}

void FakeDos::critical_from(Call kind, int nth, CriticalError e) {
  faults_.push_back(Fault{kind, nth, DosStatus::critical_failure(e), true});
}

void FakeDos::short_writes_from(int nth, uint16_t stored) {
  // write takes 0 as none, so an nth of 0 switches the lasting short writes off again.
  short_from_ = nth;
  short_from_stored_ = stored;
}

std::vector<std::string> FakeDos::calls(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const std::string& e : log) {
    // Plain prefix match: "close 5" also finds "close 50".
    if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
  }
  return out;
}

// Out of line: inlined into a test, GCC 12's -O2 took the assignment over
// the one byte the tail starts with for a write past its end
// (-Wstringop-overflow), though none is made.
void FakeDos::set_command_tail(std::string_view bytes) {
  tail_.assign(bytes.begin(), bytes.end());
}

void FakeDos::note(std::string entry, std::string file) {
  // console_bytes rewrites the log's last entry while a run lasts, so any other entry must end the
  // run or it would be overwritten.
  console_run_ = false;
  log.push_back(std::move(entry));
  log_files.push_back(std::move(file));
}

std::string FakeDos::file_of(uint16_t handle) const {
  auto h = handles_.find(handle);
  return h == handles_.end() ? std::string() : h->second.name;
}

// Both counters go up before the faults are looked at, so a call that fails uses up a number too.
// For open, read, read, the last call is n = 2 for reads and any = 3: a fault on the 2nd read and
// one on the 3rd call of any kind both hit it, and the one added first gives the status.
bool FakeDos::scripted(Call kind, DosStatus& status) {
  int n = ++counts_[kind];
  int any = counts_as_any(kind) ? ++counts_[Call::any] : 0;
  auto hits = [](const Fault& f, int count) { return f.lasting ? count >= f.nth : count == f.nth; };
  for (const Fault& f : faults_) {
    if ((f.kind == kind && hits(f, n)) || (f.kind == Call::any && any != 0 && hits(f, any))) {
      status = f.status;
      return true;
    }
  }
  return false;
}

DosStatus FakeDos::refuse(uint8_t dos_error) {
  return DosStatus::failure(dos_error);
}

DosStatus FakeDos::refuse_sharing() {
  return DosStatus::failure(dos_error::access_denied, dos_error::sharing_violation);
}

DosVersion FakeDos::version() {
  note("version");
  return reported_version;
}

void FakeDos::take_critical_errors() {
  note("take_critical");
}

void FakeDos::give_back_critical_errors() {
  note("give_back_critical");
}

uint16_t FakeDos::device_info(uint16_t handle) {
  note("device_info " + std::to_string(handle));
  if (handle == 0) return input_info;
  if (handle == 1) return output_info;
  // No device bit, so any other handle, open or not, is reported as a file.
  return 0;
}

bool FakeDos::break_checking() {
  note("get_break");
  return break_on;
}

void FakeDos::set_break_checking(bool on) {
  note(std::string("set_break ") + (on ? "1" : "0"));
  break_on = on;
}

DosStatus FakeDos::create(const char* name, uint16_t& handle) {
  note(std::string("create ") + name, name);
  DosStatus s;
  if (scripted(Call::create, s)) return s;
  // Comes after the fault check, so a create that a fault ends leaves the file waiting for the
  // next one. It appears once, and then meets the checks below like any other file.
  auto appearing = appearing_.find(name);
  if (appearing != appearing_.end()) {
    add_file(name, appearing->second);
    appearing_.erase(appearing);
  }
  auto it = files_.find(name);
  // From DOS 3 on, function 5Bh: a file that is there stays as it is. DOS 2
  // has only 3Ch, which cuts it, unless another program holds it or it is
  // marked read-only.
  if (it != files_.end() && reported_version.major >= 3) return refuse(dos_error::file_exists);
  // Holds for the name alone, even when there is no such file yet.
  if (held_.count(name) != 0) return refuse_sharing();
  if (it != files_.end() && it->second.read_only) return refuse(dos_error::access_denied);
  files_[name] = File{};
  // The lowest free number is taken: with 5 and 6 open and 5 closed again, the next file gets 5.
  handle = first_handle;
  while (handles_.count(handle) != 0) ++handle;
  handles_[handle] = Handle{name, Access::read_write, 0};
  return DosStatus::success();
}

DosStatus FakeDos::open(const char* name, Access access, uint16_t& handle) {
  note(std::string("open ") + name + " " + std::to_string(static_cast<int>(access)), name);
  DosStatus s;
  if (scripted(Call::open, s)) return s;
  auto it = files_.find(name);
  if (it == files_.end()) return refuse(dos_error::file_not_found);
  // Reading a held file is let through; only access that could write is refused.
  if (held_.count(name) != 0 && access != Access::read_only) return refuse_sharing();
  if (it->second.read_only && access != Access::read_only) {
    return refuse(dos_error::access_denied);
  }
  handle = first_handle;
  while (handles_.count(handle) != 0) ++handle;
  handles_[handle] = Handle{name, access, 0};
  return DosStatus::success();
}

DosStatus FakeDos::open_with_sharing(const char* name, Access access, Sharing mode,
                                     uint16_t& handle) {
  // Noted before the open, so a refused open leaves its mode here too. The mode has no say in
  // whether the open succeeds.
  sharing[name] = mode;
  return open(name, access, handle);
}

// DOS has no links: the name is only written down.
void FakeDos::keep_unwritten(const char* name) {
  note(std::string("keep_unwritten ") + name, name);
}

DosStatus FakeDos::close(uint16_t handle) {
  note("close " + std::to_string(handle), file_of(handle));
  DosStatus s;
  // A fault returns before the erase, so the handle stays open and open_handles still counts it.
  if (scripted(Call::close, s)) return s;
  if (handles_.erase(handle) == 0) return refuse(invalid_handle);
  return DosStatus::success();
}

DosStatus FakeDos::read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done) {
  note("read " + std::to_string(handle) + " " + std::to_string(count), file_of(handle));
  done = 0;
  // Every read takes a number here, even one that then fails, and the file changes before the
  // fault check. Growth is filled with zeros.
  auto resize = resizes_.find(++reads_);
  if (resize != resizes_.end()) {
    File& changed = files_[resize->second.first];
    changed.bytes.resize(resize->second.second);
    ++changed.changes;
  }
  DosStatus s;
  if (scripted(Call::read, s)) return s;
  auto h = handles_.find(handle);
  if (h == handles_.end()) return refuse(invalid_handle);
  if (h->second.access == Access::write_only) return refuse(dos_error::access_denied);
  const std::vector<uint8_t>& bytes = files_[h->second.name].bytes;
  int64_t size = static_cast<int64_t>(bytes.size());
  int64_t from = h->second.position;
  // With 1000 bytes, position 900 and a count of 512, this gives 100. At or past the end it gives
  // 0, and the read succeeds with nothing done, which is how DOS tells the end of a file.
  int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, size - from));
  if (n > 0) std::memcpy(buffer, bytes.data() + from, static_cast<size_t>(n));
  h->second.position += n;
  done = static_cast<uint16_t>(n);
  return DosStatus::success();
}

DosStatus FakeDos::write(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& done) {
  note("write " + std::to_string(handle) + " " + std::to_string(count), file_of(handle));
  done = 0;
  DosStatus s;
  if (scripted(Call::write, s)) return s;
  auto h = handles_.find(handle);
  if (h == handles_.end()) return refuse(invalid_handle);
  if (h->second.access == Access::read_only) return refuse(dos_error::access_denied);
  std::vector<uint8_t>& bytes = files_[h->second.name].bytes;
  // Counted even when no byte ends up stored, so file_state shows a change that leaves the length
  // alone.
  ++files_[h->second.name].changes;
  size_t at = static_cast<size_t>(h->second.position);
  if (count == 0) {
    bytes.resize(at);  // DOS cuts the file (or extends it) to the position
    return DosStatus::success();
  }
  uint16_t stored = count;
  // Not the count scripted keeps: a write that was refused, or that had a count of 0, takes no
  // number here.
  auto sw = short_writes_.find(++nonempty_writes_);
  if (sw != short_writes_.end()) stored = std::min(count, sw->second);
  // The lasting limit overrides one set for this single write. Either way the call succeeds, so
  // only done tells the caller: a count of 512 with 100 stored gives done = 100 and moves the
  // position by 100.
  if (short_from_ != 0 && nonempty_writes_ >= short_from_) {
    stored = std::min(count, short_from_stored_);
  }
  // A write past the end fills the gap with zeros: 10 bytes, position 20 and 5 stored make a file
  // of 25.
  if (bytes.size() < at + stored) bytes.resize(at + stored);
  if (stored > 0) std::memcpy(bytes.data() + at, buffer, stored);
  h->second.position += stored;
  done = stored;
  // Only a successful write straight from the lent room uses it up, by the full count even when
  // fewer bytes were stored.
  if (!lent_.empty() && buffer == lent_.data() + lent_used_) lent_used_ += count;
  return DosStatus::success();
}

uint8_t* FakeDos::write_room(uint16_t, uint16_t count) {
  if (lent_.empty()) return nullptr;
  // Asking reserves nothing; write moves lent_used_. With 1024 bytes lent and writes of 512, the
  // third request starts again at 0, or gets nullptr once with none_when_out_ and the start on the
  // request after that.
  if (lent_used_ + count > lent_.size()) {
    lent_used_ = 0;
    if (none_when_out_) return nullptr;
  }
  return lent_.data() + lent_used_;
}

bool FakeDos::file_state(uint16_t handle, FileState& state) {
  auto h = handles_.find(handle);
  if (h == handles_.end()) return false;
  const File& f = files_[h->second.name];
  state.words[0] = static_cast<uint32_t>(f.bytes.size());
  state.words[1] = f.changes;
  return true;
}

DosStatus FakeDos::seek(uint16_t handle, SeekFrom from, int32_t offset, int32_t& position) {
  note("seek " + std::to_string(handle) + " " + std::to_string(static_cast<int>(from)) + " " +
           std::to_string(offset),
       file_of(handle));
  DosStatus s;
  if (scripted(Call::seek, s)) return s;
  auto h = handles_.find(handle);
  if (h == handles_.end()) return refuse(invalid_handle);
  int64_t base = 0;
  if (from == SeekFrom::current) base = h->second.position;
  if (from == SeekFrom::end) base = static_cast<int64_t>(files_[h->second.name].bytes.size());
  int64_t target = base + offset;
  // From the end of 100 bytes, an offset of -20 gives 80, while -101 gives -1 and is refused with
  // the position unmoved. A target past the end is allowed, and the file grows only when written.
  if (target < 0) return refuse(seek_error);
  h->second.position = target;
  position = static_cast<int32_t>(target);
  return DosStatus::success();
}

void FakeDos::console_byte(uint8_t byte) {
  console_bytes(&byte, 1);
}

// A run of console bytes is one log entry, however many calls bring it.
void FakeDos::console_bytes(const uint8_t* bytes, uint16_t count) {
  if (count == 0) return;
  if (!console_run_) {
    note("console");
    // Set after note, which clears it. Runs of 3 and 4 bytes make "console 7", but with a seek
    // between them "console 3" and "console 4".
    console_run_ = true;
    console_run_bytes_ = 0;
  }
  console_run_bytes_ += count;
  log.back() = "console " + std::to_string(console_run_bytes_);
  console.insert(console.end(), bytes, bytes + count);
}

void FakeDos::wait_for_key() {
  note("wait_for_key");
}

void FakeDos::report_written(uint8_t number, uint16_t step) {
  // Does not go through note, so a run of console bytes goes on across a report.
  reported.push_back({number, step, console.size()});
}

void FakeDos::disk_reset() {
  note("disk_reset");
}

uint16_t FakeDos::command_tail(uint8_t* out, uint16_t capacity) {
  note("command_tail");
  size_t n = std::min<size_t>(capacity, tail_.size());
  std::memcpy(out, tail_.data(), n);
  return static_cast<uint16_t>(n);
}

void FakeDos::end_process(uint8_t status) {
  note("end " + std::to_string(status));
  // Leaves the runtime and the test body by unwinding, so the call does not return to the code
  // that ended the process.
  throw ProcessEnded{status};
}

RunResult run_services(FakeDos& dos, const std::function<void()>& body, uint32_t text_space_bytes) {
  if (text_space_bytes > max_text_space) {
    throw std::invalid_argument("text space larger than the test buffer");
  }
  RunResult r;
  try {
    // Inside the try, so a start that ends the process gives a status too. Other exceptions pass
    // through to the caller.
    start_runtime(dos, RuntimeMemory{text_space, text_space_bytes});
    body();
    end_run();
  } catch (const ProcessEnded& e) {
    r.status = e.status;
  }
  r.console = dos.console_text();
  return r;
}

int status_of(const std::function<void()>& body, uint32_t text_space_bytes) {
  FakeDos dos;
  return run_services(dos, body, text_space_bytes).status;
}

Text text(std::string_view bytes) {
  uint8_t* out;
  // The length is an int16_t, so bytes may hold at most 32767.
  Text t = Text::make(static_cast<int16_t>(bytes.size()), &out);
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return t;
}

std::string str(const Text& t) {
  if (t.empty()) return {};
  return std::string(reinterpret_cast<const char*>(t.bytes()), static_cast<size_t>(t.length()));
}

std::vector<uint8_t> byte_vector(std::string_view bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace dvx::test
