#include "user_scan.hpp"

#include "../data/user_record.hpp"
#include "../rt/bytes.hpp"
#include "../rt/channels.hpp"
#include "../rt/errors.hpp"
#include "../rt/print.hpp"
#include "../rt/services.hpp"
#include "call_sign.hpp"
#include "run_channels.hpp"
#include "steps.hpp"

namespace dvx {

ProgressParts::ProgressParts(Number record_count)
    : before(Text::constant(" User-Eintrag ")),
      slash(Text::constant("/")),
      after(Text::constant("    ")),
      count(record_count) {}

void print_progress(Number index, Number record_count) {
  print_progress(index, ProgressParts(record_count));
}

void print_progress(Number index, const ProgressParts& parts) {
  mark_step(step::print_progress);
  PrintLine line(console_channel);
  line.text(parts.before);
  line.number(NumberItem(index));
  line.text(parts.slash);
  line.number(parts.count);
  line.end_line(parts.after);
}

ProgressLine::ProgressLine(Number record_count)
    : parts_(record_count), digits_(bytes_ + digits_end), start_(0), end_(digits_end) {
  const auto put = [&](const uint8_t* bytes, int16_t count) {
    copy_bytes(bytes_ + end_, bytes, static_cast<uint32_t>(count));
    end_ = static_cast<int16_t>(end_ + count);
  };
  const uint8_t blank = ' ';
  put(&blank, 1);
  put(parts_.slash.bytes(), parts_.slash.length());
  put(parts_.count.bytes, parts_.count.length);
  put(parts_.after.bytes(), parts_.after.length());
  const uint8_t line_end[2] = {0x0D, 0x0A};
  put(line_end, 2);
}

void ProgressLine::print(Number index, Channel& console) {
  if (digits_.stopped()) {
    print_progress(index, parts_);
    return;
  }
  mark_step(step::print_progress);
  const int16_t start = static_cast<int16_t>(digits_end - digits_.length() - head_length);
  if (start != start_) {
    // A digit more than on the last line (or the first line): the head
    // goes in front of the digits again.
    copy_bytes(bytes_ + start, parts_.before.bytes(),
               static_cast<uint32_t>(parts_.before.length()));
    bytes_[start + head_length - 1] = ' ';
    start_ = start;
  }
  // Digits and fixed texts: no byte 0xFF.
  write_channel_text(console, bytes_ + start_, end_ - start_);
}

namespace {

// The first six bytes of a record field, copied out of the record as soon
// as it is read: the working copy then stays what the record held, whatever
// becomes of the record's bytes later (the platform may show a file mapped
// into memory, which another program can change or cut short). Six bytes
// need no room in the text space. The copy is cut as a call sign. It is
// kept in eight bytes, the two after it zero, so that it can be moved as
// two words.
class FieldPrefix {
 public:
  explicit FieldPrefix(const Text& field) {
    const Text prefix = left_view(field, capacity);
    length_ = prefix.length() < capacity ? prefix.length() : capacity;  // as it is; says so
#if __STDC_HOSTED__ && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (length_ == capacity) {
      // Read once, into a word: the copy and its cut come from it.
      // (Built in a register from its two loads: an eight-byte load of
      // what two smaller stores just wrote stalls.)
      uint32_t low;
      uint16_t high;
      __builtin_memcpy(&low, prefix.bytes(), 4);
      __builtin_memcpy(&high, prefix.bytes() + 4, 2);
      const uint64_t w = low | uint64_t{high} << 32;
      __builtin_memcpy(bytes_, &w, sizeof w);
      call_sign_length_ = call_sign_length_of_six(w);
      return;
    }
#endif
    copy_few_bytes(bytes_, prefix.bytes(), static_cast<uint32_t>(length_));
    call_sign_length_ = dvx::call_sign_length(bytes_, length_);
  }
  FieldPrefix(const FieldPrefix&) = delete;
  FieldPrefix& operator=(const FieldPrefix&) = delete;

  // The copy, and room to eight bytes.
  const uint8_t* bytes() const {
    return bytes_;
  }
  int16_t call_sign_length() const {
    return call_sign_length_;
  }
  // Whether the copy cut as a call sign is `value`: the same length, the
  // same bytes.
  bool call_sign_is(const Text& value) const {
    const int16_t n = value.length();
    if (call_sign_length_ != n) return false;
    const uint8_t* v = value.bytes();
    for (int16_t i = 0; i < n; ++i) {
      if (bytes_[i] != v[i]) return false;
    }
    return true;
  }

 private:
  static constexpr int16_t capacity = 6;
  uint8_t bytes_[8] = {};
  int16_t length_;
  int16_t call_sign_length_;
};

// The import line, "setuser CALL forward HOME", the line end after it: put
// together where it is to go, in the import file's buffer, or, where the
// buffer has too little room left, written as the one run of bytes that
// printing its four pieces on one line writes. The same bytes reach the
// file in the same 512-byte writes. Neither field is longer than six bytes,
// so the line never needed room in the text space. Its pieces go in as
// words of eight bytes, each the next one's start or beyond the line: the
// longest line, 31 bytes, is also as far as any of them reaches.
void print_import_line(Channel& imports, const FieldPrefix& call, const FieldPrefix& home) {
  mark_step(step::print_import_line);
  constexpr int16_t longest = 8 + 6 + 9 + 6 + 2;
  const int16_t call_length = call.call_sign_length();
  const int16_t home_length = home.call_sign_length();
  const int16_t count = static_cast<int16_t>(8 + 9 + 2 + call_length + home_length);
  uint8_t line[longest];
  uint8_t* const room = output_room(imports, longest);
  uint8_t* out = room != nullptr ? room : line;
  __builtin_memcpy(out, "setuser ", 8);
  __builtin_memcpy(out + 8, call.bytes(), 8);
  out += 8 + call_length;
  __builtin_memcpy(out, " forward", 8);
  out[8] = ' ';
  __builtin_memcpy(out + 9, home.bytes(), 8);
  out += 9 + home_length;
  out[0] = 0x0D;
  out[1] = 0x0A;
  if (room != nullptr) {
    output_taken(imports, count);
  } else {
    write_channel_bytes(imports, line, count);
  }
}

// How many bytes of a record the file held when its length was taken: a
// whole record, or the part of one at the end (the record count is a
// number, which may round up to a record that the file holds only in
// part). A record that comes back shorter lies where the file is no more:
// another program cut users.dvx under the run, and the records from there
// on would read as zero bytes, users missing from the import file without
// a word. (A file that grows under the run is read to its first length.)
int32_t bytes_expected(int32_t users_length, int32_t record_number) {
  const int32_t start = (record_number - 1) * user_record_length;
  const int32_t left = users_length - start;
  if (left <= 0) return 0;
  return left < user_record_length ? left : user_record_length;
}

}  // namespace

Number scan_users(const Text& mailbox_address) {
  mark_step(step::open_users);
  open_channel(Text::constant("users.dvx"), users_channel, user_record_length, ChannelMode::random);
  // init.dvx is the mailbox's as much as users.dvx, read or not: neither
  // may be written through a dvxku.imp that is a link to it.
  keep_unwritten(Text::constant("init.dvx"));
  mark_step(step::open_import);
  open_channel(Text::constant("dvxku.imp"), import_channel, no_record_length,
               ChannelMode::sequential_output);
  mark_step(step::take_users_length);
  const int32_t users_length = channel_length(users_channel);
  const Number record_count = to_number(users_length) / to_number(user_record_length);
  UserRecord record;
  mark_step(step::bind_user_fields);
  record.bind(users_channel);

  const Text all = Text::constant("ALL");
  const bool everyone = mailbox_address == all;
  mark_step(step::make_no_home);
  const Text no_home = repeated_byte(6, 0);
  ProgressLine progress(record_count);
  // The three channels stay open through the scan: looked up once.
  Channel& users = channel_of(users_channel);
  Channel& imports = channel_of(import_channel);
  Channel& console = channel_of(console_channel);
  Number user_count = 0;
  // The record number is the index as an integer. Both go up by one: a file
  // of 2^31 bytes holds fewer than 2^22 records, and every whole number up
  // to 2^24 is exact as a number, so the index never needs converting.
  int32_t record_number = 1;
  for (Number index = 1; !greater_than(index, record_count);
       index = index + 1, ++record_number, progress.count_up()) {
    mark_step(step::read_user);
    const int16_t read = read_held_record(users, record_number);
    // (A whole record is never short of what the file held.)
    if (read < user_record_length && read < bytes_expected(users_length, record_number)) {
      raise_error(error::input_past_end);
    }
    // The call sign is copied only for a record that is printed, still
    // before anything is written.
    const FieldPrefix home_field(field_text(record.home_mailbox));
    if (!everyone && !home_field.call_sign_is(mailbox_address)) continue;
    const FieldPrefix call_field(field_text(record.call_sign));
    if (!everyone) progress.print(index, console);
    if (!home_field.call_sign_is(no_home)) {
      user_count = user_count + 1;
      print_import_line(imports, call_field, home_field);
    }
  }
  return user_count;
}

}  // namespace dvx
