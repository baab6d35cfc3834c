#include "user_scan.hpp"

#include "../data/user_record.hpp"
#include "../rt/bytes.hpp"
#include "../rt/errors.hpp"
#include "../rt/services.hpp"
#include "call_sign.hpp"
#include "run_channels.hpp"
#include "steps.hpp"
#include "warnings.hpp"

namespace dvx {

ProgressLine::ProgressLine(Number record_count) : count_(record_count) {
  copy_bytes(line_, reinterpret_cast<const uint8_t*>(" User-Eintrag  "), head);
  put_index(1);
}

void ProgressLine::put_tail() {
  int16_t n = digits_end_;
  const auto put = [&](const void* bytes, int16_t count) {
    copy_bytes(line_ + n, static_cast<const uint8_t*>(bytes), static_cast<uint32_t>(count));
    n = static_cast<int16_t>(n + count);
  };
  put(" /", 2);
  put(count_.bytes, count_.length);
  put("    \r\n", 6);
  length_ = n;
}

void ProgressLine::put_index(int32_t index) {
  uint8_t digits[most_digits];
  int16_t n = 0;
  shown_ = index;
  do {
    digits[most_digits - ++n] = static_cast<uint8_t>('0' + index % 10);
    index /= 10;
  } while (index != 0);
  copy_bytes(line_ + head, digits + most_digits - n, static_cast<uint32_t>(n));
  digits_end_ = static_cast<int16_t>(head + n);
  put_tail();
}

Text ProgressLine::index_digits() const {
  return Text::borrowed(line_ + head, static_cast<int16_t>(digits_end_ - head));
}

void ProgressLine::print(Channel& console) const {
  // Digits and fixed texts: no byte 0xFF.
  write_channel_text(console, line_, length_);
}

namespace {

// A record field's first bytes cut as a call sign, where they lie in the
// record just read: they stay there until the next read.
struct CallSign {
  const uint8_t* bytes;
  int16_t length;
};

[[gnu::always_inline]] inline CallSign call_sign_at(const uint8_t* field) {
  return CallSign{field, call_sign_length(field, call_sign_bytes_taken)};
}

// Whether the field begins with the address's bytes, as many as the field
// has.
bool begins_with(const uint8_t* field, const uint8_t* address, int16_t length) {
  const int16_t n = length < call_sign_bytes_taken ? length : call_sign_bytes_taken;
  for (int16_t i = 0; i < n; ++i) {
    if (field[i] != address[i]) return false;
  }
  return true;
}

// The address's first four bytes (fewer if it is shorter) against a home
// field's, in one compare of a double word: most records are turned away
// by it alone. For "ALL" it lets every record by.
class HomeStart {
 public:
  HomeStart(const uint8_t* address, int16_t length) {
    uint8_t bytes[4] = {};
    uint8_t mask[4] = {};
    for (int16_t i = 0; i < 4 && i < length; ++i) {
      bytes[i] = address[i];
      mask[i] = 0xFF;
    }
    copy_bytes(reinterpret_cast<uint8_t*>(&bytes_), bytes, 4);
    copy_bytes(reinterpret_cast<uint8_t*>(&mask_), mask, 4);
  }
  bool may_be(const uint8_t* field) const {
    uint32_t start;
    copy_bytes(reinterpret_cast<uint8_t*>(&start), field, 4);
    return (start & mask_) == bytes_;
  }

 private:
  uint32_t bytes_ = 0;
  uint32_t mask_ = 0;
};

// How many of `count` records from `bytes` on, `stride` bytes apart, come
// before the first whose home field may be the address: the loop most
// records go through, kept apart so that all it needs stays in registers.
[[gnu::noinline]] int32_t records_turned_away(const uint8_t* bytes, int32_t count, int32_t stride,
                                              const HomeStart& home_start) {
  int32_t k = 0;
  while (k < count && !home_start.may_be(bytes + home_mailbox_offset)) {
    ++k;
    bytes += stride;
  }
  return k;
}

// The bytes of a record that the scan looks at: the call sign field, seven
// bytes for the warning of a cut one, and the home mailbox's six.
constexpr int16_t bytes_looked_at = home_mailbox_offset + call_sign_bytes_taken;
static_assert(bytes_looked_at >= call_sign_offset + 7);

// The import line, "setuser CALL forward HOME" and the line end, put
// together from its pieces where it goes out from: in the channel's block
// when the longest line fits there, else here and written as one run.
// Inlined whole, as the trim above: left to itself, g++ for Linux stops
// inlining them into the grown record loop, which then makes a call for
// every piece of every line.
[[gnu::always_inline]] inline void print_import_line(Channel& imports, const CallSign& call,
                                                     const CallSign& home) {
  constexpr int16_t longest = 8 + call_sign_bytes_taken + 9 + call_sign_bytes_taken + 2;
  uint8_t here[longest];
  uint8_t* const room = channel_room(imports, longest);
  uint8_t* const line = room != nullptr ? room : here;
  int16_t n = 0;
  const auto put = [&](const char* text, int16_t count) __attribute__((always_inline)) {
    copy_bytes(line + n, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(count));
    n = static_cast<int16_t>(n + count);
  };
  // A field holds six bytes or more: all six go in, the line goes on past
  // the call sign's own.
  const auto put_field = [&](const CallSign& field) __attribute__((always_inline)) {
    copy_bytes(line + n, field.bytes, call_sign_bytes_taken);
    n = static_cast<int16_t>(n + field.length);
  };
  put("setuser ", 8);
  put_field(call);
  put(" forward ", 9);
  put_field(home);
  put("\r\n", 2);
  if (room != nullptr) {
    channel_bytes_put(imports, n);
  } else {
    write_channel_bytes(imports, line, n);
  }
}

// How many bytes of a record the file held when its length was taken: a
// whole record, or the part of one at the end. A record that comes back
// shorter lies where the file is no more: another program cut users.dvx
// under the run. (A file that grows under the run is read to its first
// length.)
int32_t bytes_expected(int32_t users_length, int32_t record_number) {
  const int32_t start = (record_number - 1) * user_record_length;
  const int32_t left = users_length - start;
  if (left <= 0) return 0;
  return left < user_record_length ? left : user_record_length;
}

// The last record number that is not past the record count, which is a
// number and may round up to a record the file holds only in part.
// Run once, before the loop: made small rather than fast.
[[gnu::cold]] int32_t last_record(int32_t users_length, Number record_count) {
  int32_t last = users_length / user_record_length;
  while (last > 0 && greater_than(to_number(last), record_count)) --last;
  while (!greater_than(to_number(last + 1), record_count)) ++last;
  return last;
}

// The warnings of a scan that ended well.
void note_scan_warnings(int32_t users_length, int32_t last, int32_t user_count, int32_t cut) {
  const int32_t tail = users_length - last * user_record_length;
  if (tail > 0) note_warning(warning::users_tail, tail);
  if (user_count == 0 && last > 0) note_warning(warning::nobody_selected, last);
  if (cut > 0) note_warning(warning::call_signs_cut, cut);
}

}  // namespace

Number scan_users(const Text& mailbox_address, bool dry_run) {
  if (dry_run) create_no_files();
  mark_step(dry_run ? step::open_users_to_look : step::open_users);
  open_channel(Text::constant("users.dvx"), users_channel, user_record_length, ChannelMode::random);
  if (notes_warnings && channel_was_created()) note_warning(warning::users_created, 0);
  // users.dvx as it was at its open: another program that writes it while
  // the run reads must not leave an import mixed from two versions.
  FileState users_at_open;
  const bool users_told = dos().file_state(channel_of(users_channel).handle, users_at_open);
  // init.dvx is the mailbox's as much as users.dvx, read or not: neither
  // may be written through a dvxku.imp that is a link to it.
  keep_unwritten(Text::constant("init.dvx"));
  if (!dry_run) {
    mark_step(step::open_import);
    open_channel(Text::constant("dvxku.imp"), import_channel, no_record_length,
                 ChannelMode::sequential_output);
  }
  mark_step(step::take_users_length);
  const int32_t users_length = channel_length(users_channel);
  const Number record_count = to_number(users_length) / to_number(user_record_length);
  UserRecord record;
  mark_step(step::bind_user_fields);
  record.bind(users_channel);

  const bool everyone = mailbox_address == Text::constant("ALL");
  mark_step(step::make_no_home);
  ProgressLine progress(record_count);
  // The three channels stay open through the scan: looked up once.
  Channel& users = channel_of(users_channel);
  Channel& imports = channel_of(dry_run ? console_channel : import_channel);
  Channel& console = channel_of(console_channel);
  const uint8_t* const address = mailbox_address.bytes();
  const int16_t address_length = mailbox_address.length();
  const HomeStart home_start(address, everyone ? 0 : address_length);
  // At most 2^22 users, a whole number that a number holds exactly.
  int32_t user_count = 0;
  int32_t calls_cut = 0;
  const int32_t last = last_record(users_length, record_count);
  // The records the platform holds come a run at a time, each looked at
  // where it lies; any other is read by itself.
  mark_step(step::read_user);
  for (int32_t number = 1; number <= last;) {
    RecordsView held = held_records(users, number, bytes_looked_at);
    if (held.count == 0) {
      const int16_t read = read_record(users, number);
      if (read < user_record_length && read < bytes_expected(users_length, number)) {
        raise_error(error::input_past_end);
      }
      held = RecordsView{record_bytes(users), 1, 0};
    }
    const int32_t run_end = last - number < held.count ? last + 1 : number + held.count;
    for (const uint8_t* bytes = held.bytes; number < run_end; ++number, bytes += held.stride) {
      if (!home_start.may_be(bytes + home_mailbox_offset)) {
        const int32_t passed =
            records_turned_away(bytes, run_end - number, held.stride, home_start);
        number += passed;
        if (number == run_end) break;
        bytes += passed * held.stride;
      }
      const uint8_t* const home_field = bytes + home_mailbox_offset;
      const CallSign home = call_sign_at(home_field);
      // The trimmed home is the address when it is as long and begins with
      // the address's bytes.
      if (!everyone &&
          (home.length != address_length || !begins_with(home_field, address, address_length))) {
        continue;
      }
      if (!everyone) {
        mark_step(step::print_progress);
        progress.show(number);
        progress.print(console);
      }
      if (!is_no_home(home_field)) {
        ++user_count;
        const CallSign call = call_sign_at(bytes + call_sign_offset);
        calls_cut += notes_warnings && call_sign_cut(bytes + call_sign_offset, call.length) ? 1 : 0;
        mark_step(step::print_import_line);
        print_import_line(imports, call, home);
      }
      mark_step(step::read_user);
    }
  }
  mark_step(step::check_users_unchanged);
  FileState users_now;
  if (users_told &&
      (!dos().file_state(users.handle, users_now) || !same_file_state(users_at_open, users_now))) {
    raise_error(error::input_past_end);
  }
  note_scan_warnings(users_length, last, user_count, calls_cut);
  return to_number(user_count);
}

}  // namespace dvx
