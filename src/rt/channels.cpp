#include "channels.hpp"

#include "bytes.hpp"
#include "errors.hpp"
#include "services.hpp"

namespace dvx {

namespace {

constexpr uint8_t ctrl_z = 0x1A;

struct Table {
  Channel slots[config::channel_slots];
  uint8_t buffers[config::channel_buffers][max_record_length];
  bool buffer_taken[config::channel_buffers];
  uint16_t openings;  // counts every open, for the channels' generations
};
Table table;

Channel* find(int16_t number) {
  if (number < 1 || number > 255) return nullptr;
  for (Channel& c : table.slots) {
    if (c.number == number) return &c;
  }
  return nullptr;
}

bool buffer_available() {
  for (bool taken : table.buffer_taken) {
    if (!taken) return true;
  }
  return false;
}

uint8_t* take_buffer() {
  for (int i = 0; i < config::channel_buffers; ++i) {
    if (!table.buffer_taken[i]) {
      table.buffer_taken[i] = true;
      return table.buffers[i];
    }
  }
  return nullptr;
}

void give_back_buffer(uint8_t* buffer) {
  for (int i = 0; i < config::channel_buffers; ++i) {
    if (table.buffers[i] == buffer) table.buffer_taken[i] = false;
  }
}

// Frees the channel's slot and buffer; its fields show nothing from now on.
// The handle is closed too unless `handle_gone` says the failing call was
// the close itself. The channel is given up after a failure, so a refused
// close adds nothing to it; a critical error met by the close still takes
// its own number, as it does in every other call.
void release(Channel& c, bool handle_gone) {
  DosStatus closed = DosStatus::success();
  if (c.kind == ChannelKind::disk_file && !handle_gone) closed = dos().close(c.handle);
  if (c.buffer != nullptr) give_back_buffer(c.buffer);
  c = Channel{};
  if (closed.critical) on_critical_error(closed.critical_error);
}

// The extended error exists from DOS 3 on; before, the access rule has
// nothing to go by but the refusal itself.
uint8_t extended_error_of(const DosStatus& s) {
  return has_extended_error(dos_version()) ? s.extended : 0;
}

[[noreturn]] void raise_access_rule(const DosStatus& s) {
  raise_error(access_rule_error(extended_error_of(s)));
}

// The platform's view of a random channel's file goes back before any
// other call on its handle.
void give_back_view(Channel& c) {
  if (c.view == nullptr) return;
  dos().unfetch(c.handle, FileView{c.view, c.view_length});
  c.view = nullptr;
}

// The next block is put together where the platform keeps the file's
// bytes before they go out, where it lends room for a block and a line
// past it; else in the channel's buffer.
void take_block(Channel& c) {
  const uint16_t wanted = static_cast<uint16_t>(2 * c.record_length);
  uint8_t* const lent = dos().write_room(c.handle, wanted);
  c.block = lent != nullptr ? lent : c.buffer;
  c.block_room = lent != nullptr ? wanted : static_cast<uint16_t>(c.record_length);
}

// Writes what the block holds, cutting the file first on the first flush.
// While closing, any failure releases the channel before it is raised.
void flush(Channel& c, bool closing) {
  uint16_t done = 0;
  if (c.truncation_pending) {
    DosStatus s = dos().write(c.handle, c.block, 0, done);
    if (!s.ok()) {
      // The cut is still owed: the close at the end tries it again before
      // any byte, so this run's lines never land over an old file's start.
      if (closing) release(c, false);
      raise_dos_failure(s);
    }
    c.truncation_pending = false;
  }
  if (c.position == 0) return;
  DosStatus s = dos().write(c.handle, c.block, c.position, done);
  if (!s.ok()) {
    if (closing) release(c, false);
    raise_dos_failure(s);
  }
  if (done < c.position) {
    release(c, false);
    raise_error(error::disk_full);
  }
  c.position = 0;
  if (!closing) take_block(c);
}

void close_one(Channel& c) {
  if (c.kind == ChannelKind::console) {
    release(c, true);
    return;
  }
  if (c.mode == ChannelMode::sequential_output) flush(c, true);
  DosStatus s = dos().close(c.handle);
  release(c, true);
  if (!s.ok()) raise_dos_failure(s);
}

bool names_console(const Text& name) {
  if (name.length() < 5 || name.at(5) != ':') return false;
  const char* cons = "CONS";
  for (int16_t i = 0; i < 4; ++i) {
    uint8_t b = upper_case_byte(name.at(static_cast<int16_t>(i + 1)));
    if (b != static_cast<uint8_t>(cons[i])) return false;
  }
  return true;
}

// The name as DOS is handed it: upper case, NUL-terminated; `out` holds
// max_file_name_length + 1 bytes, and the name is no longer.
void to_dos_name(const Text& name, char* out) {
  for (int16_t i = 0; i < name.length(); ++i) {
    out[i] = static_cast<char>(upper_case_byte(name.bytes()[i]));
  }
  out[name.length()] = 0;
}

Channel& unused_slot() {
  for (Channel& c : table.slots) {
    if (c.number == 0) return c;
  }
  raise_error(error::too_many_files);
}

Access access_for(ChannelMode mode) {
  switch (mode) {
    case ChannelMode::sequential_input:
      return Access::read_only;
    case ChannelMode::sequential_output:
      return Access::write_only;
    case ChannelMode::random:
      break;
  }
  return dos().opens_random_files_read_only() ? Access::read_only : Access::read_write;
}

// Output keeps other writers out while the channel is open: a second run
// in the same directory is refused instead of writing the import file at
// the same time. The files the tool only reads from are shared as DOS 2
// shares every file.
Sharing sharing_for(ChannelMode mode) {
  return mode == ChannelMode::sequential_output ? Sharing::deny_write : Sharing::compatibility;
}

// The next access code for random mode after DOS denied one.
bool next_random_access(Access& access) {
  if (access == Access::read_write) {
    access = Access::write_only;
    return true;
  }
  if (access == Access::write_only) {
    access = Access::read_only;
    return true;
  }
  return false;
}

[[noreturn]] void raise_create_failure(const DosStatus& s, ChannelMode mode) {
  if (s.critical) on_critical_error(s.critical_error);
  uint8_t extended = 0;
  if (s.error == dos_error::access_denied) extended = extended_error_of(s);
  raise_error(create_failure_error(s.error, mode, dos_version(), extended));
}

// A create that finds the file there after all (another program made it
// since the open looked, or a second run at the same instant): what is
// there is opened as the open after a create, never cut, and never taken
// for a create that failed.
bool found_at_create(const DosStatus& s) {
  return !s.critical && s.error == dos_error::file_exists;
}

// Whether the last disk file opened was made empty by that open, and
// whether an open may make a missing file at all.
bool last_open_created = false;
bool opens_create = true;

// Opens a disk file by the open rules: gives the handle or raises.
uint16_t open_disk_file(const char* name, ChannelMode mode) {
  Access access = access_for(mode);
  bool created = false;
  for (;;) {
    uint16_t handle = 0;
    DosStatus s = dos().open_with_sharing(name, access, sharing_for(mode), handle);
    last_open_created = created;
    if (s.ok()) return handle;
    if (s.critical) on_critical_error(s.critical_error);
    OpenAnswer answer = open_failure(s.error, mode, created);
    switch (answer.step) {
      case OpenStep::raise:
        raise_error(answer.error);
      case OpenStep::next_access:
        if (next_random_access(access)) continue;
        raise_access_rule(s);
      case OpenStep::access_rule:
        raise_access_rule(s);
      case OpenStep::create:
        break;
    }
    if (!opens_create) raise_error(error::file_not_found);
    uint16_t fresh = 0;
    s = dos().create(name, fresh);
    if (s.ok()) {
      s = dos().close(fresh);
      if (s.critical) on_critical_error(s.critical_error);
    } else if (!found_at_create(s)) {
      raise_create_failure(s, mode);
    }
    created = true;
  }
}

// Where the first 0xFF byte lies in bytes[from, count), or count.
int32_t next_ff(const uint8_t* bytes, int32_t from, int32_t count) {
  while (from < count && bytes[from] != 0xFF) ++from;
  return from;
}

void close_every_channel() {
  close_all_channels();
}

}  // namespace

void start_channel_table() {
  table = Table{};
  // A run that came before in this process (a test's, a fuzzer's) may have
  // been a look that creates nothing.
  opens_create = true;
  last_open_created = false;
  add_end_action(close_every_channel);
}

Channel& channel_of(int16_t number) {
  Channel* c = find(number);
  if (c == nullptr) raise_error(error::illegal_function_call);
  return *c;
}

[[noreturn]] void raise_dos_failure(const DosStatus& status) {
  if (status.critical) on_critical_error(status.critical_error);
  if (refusal_is_full_disk(status.error)) raise_error(error::disk_full);
  raise_access_rule(status);
}

void open_channel(const Text& name, int16_t number, int16_t record_length, ChannelMode mode) {
  if (number < 1 || number > 255 || find(number) != nullptr) {
    raise_error(error::illegal_function_call);
  }
  if (record_length == no_record_length) record_length = default_record_length;
  if (record_length < 1 || record_length > max_record_length) {
    raise_error(error::illegal_function_call);
  }
  if (names_console(name)) {
    if (mode != ChannelMode::sequential_output) raise_error(error::illegal_function_call);
    Channel& c = unused_slot();
    c.number = static_cast<uint8_t>(number);
    c.mode = mode;
    c.kind = ChannelKind::console;
    c.generation = ++table.openings;
    return;
  }
  if (name.empty() || name.length() > config::max_file_name_length) {
    raise_error(error::illegal_function_call);
  }
  char dos_name[config::max_file_name_length + 1];
  to_dos_name(name, dos_name);

  // Room in the table is settled before DOS is asked, so that a refused
  // channel leaves no file open behind it.
  Channel& c = unused_slot();
  if (!buffer_available()) raise_error(error::too_many_files);

  uint16_t handle = open_disk_file(dos_name, mode);
  c.number = static_cast<uint8_t>(number);
  c.mode = mode;
  c.kind = ChannelKind::disk_file;
  c.handle = handle;
  c.record_length = record_length;
  c.buffer = take_buffer();
  fill_bytes(c.buffer, 0, static_cast<uint32_t>(max_record_length));
  c.record = c.buffer;
  c.more_data = true;
  c.truncation_pending = mode == ChannelMode::sequential_output;
  c.generation = ++table.openings;
  if (mode == ChannelMode::sequential_output) take_block(c);
}

bool channel_was_created() {
  return last_open_created;
}

void create_no_files() {
  opens_create = false;
}

void keep_unwritten(const Text& name) {
  if (name.empty() || name.length() > config::max_file_name_length) return;
  char dos_name[config::max_file_name_length + 1];
  to_dos_name(name, dos_name);
  dos().keep_unwritten(dos_name);
}

void close_channels(const int16_t* numbers, int count) {
  if (count == 0) {
    for (;;) {
      Channel* next = nullptr;
      for (Channel& c : table.slots) {
        if (c.number != 0 && (next == nullptr || c.number < next->number)) next = &c;
      }
      if (next == nullptr) return;
      close_one(*next);
    }
  }
  for (int i = 0; i < count; ++i) {
    Channel* c = find(numbers[i]);
    if (c != nullptr) close_one(*c);
  }
}

int32_t channel_length(int16_t number) {
  Channel& c = channel_of(number);
  if (c.kind != ChannelKind::disk_file) raise_error(error::illegal_function_call);
  if (c.mode == ChannelMode::sequential_output) flush(c, false);
  give_back_view(c);
  int32_t here = 0;
  int32_t end = 0;
  int32_t back = 0;
  DosStatus s = dos().seek(c.handle, SeekFrom::current, 0, here);
  if (s.ok()) s = dos().seek(c.handle, SeekFrom::end, 0, end);
  if (s.ok()) s = dos().seek(c.handle, SeekFrom::start, here, back);
  if (!s.ok()) raise_dos_failure(s);
  return end;
}

void bind_fields(int16_t number, const FieldBinding* fields, int count) {
  Channel& c = channel_of(number);
  if (c.mode != ChannelMode::random || count < 0 ||
      c.field_count + count > config::max_bound_fields) {
    raise_error(error::illegal_function_call);
  }
  int32_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (fields[i].width < 0) raise_error(error::illegal_function_call);
    total += fields[i].width;
  }
  if (total > c.record_length) raise_error(error::illegal_function_call);
  uint16_t offset = 0;
  for (int i = 0; i < count; ++i) {
    c.fields[c.field_count] = FieldSlice{offset, fields[i].width};
    *fields[i].field = RecordField{number, c.generation, c.field_count, &c};
    ++c.field_count;
    offset = static_cast<uint16_t>(offset + fields[i].width);
  }
}

int16_t read_record(int16_t number, int32_t record) {
  return read_record(channel_of(number), record);
}

int16_t read_record(Channel& c, int32_t record) {
  if (c.mode != ChannelMode::random || record < 1) raise_error(error::illegal_function_call);
  const uint16_t length = static_cast<uint16_t>(c.record_length);
  // A record that would start beyond what a 32-bit position reaches lies
  // beyond the end of any file. (The first test spares the division.)
  const bool reachable =
      record - 1 <= 0x7FFFFFFF / max_record_length || record - 1 <= 0x7FFFFFFF / c.record_length;
  const int32_t at_position = reachable ? (record - 1) * c.record_length : 0;
  if (take_record_from_view(c, record)) return c.record_length;
  uint16_t done = 0;
  const uint8_t* bytes = c.buffer;
  if (reachable) {
    give_back_view(c);
    FileView view;
    if (!c.no_views) {
      DosStatus s = dos().fetch(c.handle, at_position, length, view);
      if (!s.ok()) raise_dos_failure(s);
      // A platform that holds none of the file's bytes here reads them
      // from now on.
      c.no_views = view.bytes == nullptr;
    }
    if (view.bytes != nullptr) {
      bytes = view.bytes;
      done = view.length < length ? static_cast<uint16_t>(view.length) : length;
      c.view = view.bytes;
      c.view_start = at_position;
      c.view_length = view.length;
    } else {
      DosStatus s = dos().read_at(c.handle, at_position, c.buffer, length, done);
      if (!s.ok()) raise_dos_failure(s);
      if (done > length) done = length;
    }
  }
  if (done == length) {
    // A whole record: the fields show it where it lies, copied or not.
    c.record = bytes;
    return c.record_length;
  }
  if (bytes != c.buffer) copy_bytes(c.buffer, bytes, done);
  fill_bytes(c.buffer + done, 0, static_cast<uint32_t>(length - done));
  c.record = c.buffer;
  return static_cast<int16_t>(done);
}

RecordsView held_records(Channel& c, int32_t record, int16_t wanted) {
  RecordsView run;
  if (c.no_views || c.mode != ChannelMode::random || record < 1 ||
      record - 1 > 0x7FFFFFFF / max_record_length) {
    return run;
  }
  give_back_view(c);
  const int32_t at_position = (record - 1) * c.record_length;
  DosStatus s = dos().fetch_records(c.handle, at_position, static_cast<uint16_t>(c.record_length),
                                    static_cast<uint16_t>(wanted), run);
  if (!s.ok()) raise_dos_failure(s);
  // Kept to be given back, but as no view read_record may take a record from.
  c.view = run.bytes;
  c.view_start = at_position;
  c.view_length = 0;
  return run;
}

void write_channel_bytes(Channel& c, const uint8_t* bytes, int32_t count) {
  if (c.kind == ChannelKind::console) {
    // Function 06h reads a key when handed 0xFF, so that byte never goes
    // out; the runs between such bytes go to the console whole.
    int32_t start = 0;
    while (start <= count) {
      int32_t end = next_ff(bytes, start, count);
      int32_t n = end - start;
      while (n > 0) {
        uint16_t part = n > 0x4000 ? 0x4000 : static_cast<uint16_t>(n);
        dos().console_bytes(bytes + start, part);
        start += part;
        n -= part;
      }
      start = end + 1;
    }
    return;
  }
  if (c.mode != ChannelMode::sequential_output) raise_error(error::illegal_function_call);
  while (count > 0) {
    if (c.position == static_cast<uint16_t>(c.record_length)) flush(c, false);
    int32_t room = c.record_length - c.position;
    int32_t n = count < room ? count : room;
    copy_bytes(c.block + c.position, bytes, static_cast<uint32_t>(n));
    c.position = static_cast<uint16_t>(c.position + n);
    bytes += n;
    count -= n;
  }
}

// A line put past the block's end goes on at the start of the next one,
// which is where it lies already when the platform lent room for both.
void write_full_block(Channel& c) {
  const uint8_t* const past = c.block + c.record_length;
  const uint16_t left = static_cast<uint16_t>(c.position - c.record_length);
  c.position = static_cast<uint16_t>(c.record_length);
  flush(c, false);
  if (c.block != past) copy_bytes(c.block, past, left);
  c.position = left;
}

void write_channel_text(Channel& c, const uint8_t* bytes, int32_t count) {
  if (c.kind != ChannelKind::console) {
    write_channel_bytes(c, bytes, count);
    return;
  }
  // A line goes out in one call.
  if (count <= 0x4000) {
    if (count > 0) dos().console_bytes(bytes, static_cast<uint16_t>(count));
    return;
  }
  while (count > 0) {
    uint16_t part = count > 0x4000 ? 0x4000 : static_cast<uint16_t>(count);
    dos().console_bytes(bytes, part);
    bytes += part;
    count -= part;
  }
}

int read_channel_byte(Channel& c) {
  if (!c.more_data) return end_of_data;
  if (c.position == c.fill_count) {
    uint16_t done = 0;
    DosStatus s = dos().read(c.handle, c.buffer, static_cast<uint16_t>(c.record_length), done);
    if (!s.ok()) raise_dos_failure(s);
    if (done == 0) {
      c.more_data = false;
      return end_of_data;
    }
    c.fill_count = done;
    c.position = 0;
  }
  uint8_t byte = c.buffer[c.position++];
  if (byte == ctrl_z) {
    --c.position;
    c.more_data = false;
    return end_of_data;
  }
  return byte;
}

void unread_channel_byte(Channel& c) {
  --c.position;
}

}  // namespace dvx
