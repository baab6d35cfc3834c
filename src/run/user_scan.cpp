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

namespace {

// The fixed texts of an import line, made once for the run.
struct ImportLine {
  Text setuser = Text::constant("setuser ");
  Text forward = Text::constant(" forward ");
};

// The import line goes out as its four pieces printed on one line: the same
// bytes as the four joined into one value, without that value. Neither field
// is longer than six bytes, so the join could never have met a limit of the
// text space.
void print_import_line(const ImportLine& parts, const Text& call_sign, const Text& home_mailbox) {
  mark_step(step::print_import_line);
  PrintLine line(import_channel);
  line.text(parts.setuser);
  line.text(call_sign);
  line.text(parts.forward);
  line.end_line(home_mailbox);
}

// The first six bytes of a record field, copied out of the record as soon
// as it is read: the working copy then stays what the record held, whatever
// becomes of the record's bytes later (the platform may show a file mapped
// into memory, which another program can change or cut short). Six bytes
// need no room in the text space.
class FieldPrefix {
 public:
  explicit FieldPrefix(const Text& field) {
    const Text prefix = left_view(field, capacity);
    length_ = prefix.length() < capacity ? prefix.length() : capacity;  // as it is; says so
    copy_few_bytes(bytes_, prefix.bytes(), static_cast<uint32_t>(length_));
  }
  FieldPrefix(const FieldPrefix&) = delete;
  FieldPrefix& operator=(const FieldPrefix&) = delete;

  // The copy cut as a call sign, as a view of it.
  Text call_sign() const { return trimmed_call_sign(Text::borrowed(bytes_, length_)); }

 private:
  static constexpr int16_t capacity = 6;
  uint8_t bytes_[capacity];
  int16_t length_;
};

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
  const ProgressParts progress(record_count);
  const ImportLine import;
  Number user_count = 0;
  // The record number is the index as an integer. Both go up by one: a file
  // of 2^31 bytes holds fewer than 2^22 records, and every whole number up
  // to 2^24 is exact as a number, so the index never needs converting.
  int32_t record_number = 1;
  for (Number index = 1; !greater_than(index, record_count); index = index + 1, ++record_number) {
    mark_step(step::read_user);
    const int16_t read = read_record(users_channel, record_number);
    if (read < bytes_expected(users_length, record_number)) raise_error(error::input_past_end);
    const FieldPrefix call_field(field_text(record.call_sign));
    const FieldPrefix home_field(field_text(record.home_mailbox));
    const Text home_mailbox = home_field.call_sign();
    if (!everyone && !(mailbox_address == home_mailbox)) continue;
    if (!everyone) print_progress(index, progress);
    if (!(home_mailbox == no_home)) {
      user_count = user_count + 1;
      print_import_line(import, call_field.call_sign(), home_mailbox);
    }
  }
  return user_count;
}

}  // namespace dvx
