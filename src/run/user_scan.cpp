#include "user_scan.hpp"

#include "../data/user_record.hpp"
#include "../rt/channels.hpp"
#include "../rt/print.hpp"
#include "../rt/services.hpp"
#include "call_sign.hpp"
#include "run_channels.hpp"
#include "steps.hpp"

namespace dvx {

void print_progress(Number index, const NumberItem& record_count) {
  at(step::print_progress);
  PrintLine line(console_channel);
  line.text(Text::constant(" User-Eintrag "));
  line.number(NumberItem(index));
  line.text(Text::constant("/"));
  line.number(record_count);
  line.end_line(Text::constant("    "));
}

namespace {

// The import line goes out as its four pieces printed on one line: the same
// bytes as the four joined into one value, without that value. Neither field
// is longer than six bytes, so the join could never have met a limit of the
// text space.
void print_import_line(const Text& call_sign, const Text& home_mailbox) {
  at(step::print_import_line);
  PrintLine line(import_channel);
  line.text(Text::constant("setuser "));
  line.text(call_sign);
  line.text(Text::constant(" forward "));
  line.end_line(home_mailbox);
}

}  // namespace

Number scan_users(const Text& mailbox_address) {
  at(step::open_users);
  open_channel(Text::constant("users.dvx"), users_channel, user_record_length, ChannelMode::random);
  at(step::open_import);
  open_channel(Text::constant("dvxku.imp"), import_channel, no_record_length,
               ChannelMode::sequential_output);
  at(step::take_users_length);
  const Number record_count =
      to_number(channel_length(users_channel)) / to_number(user_record_length);
  const NumberItem record_count_item(record_count);
  UserRecord record;
  at(step::bind_user_fields);
  record.bind(users_channel);

  const Text all = Text::constant("ALL");
  const bool everyone = mailbox_address == all;
  at(step::make_no_home);
  const Text no_home = repeated_byte(6, 0);
  Number user_count = 0;
  for (Number index = 1; !greater_than(index, record_count); index = index + 1) {
    at(step::read_user);
    read_record(users_channel, to_int32(index));
    // The first six bytes of each field, cut as call signs: views of the
    // record just read, which stays until the next read. Values so short
    // need no copy in the text space.
    const Text call_sign = trimmed_call_sign(left_view(field_text(record.call_sign), 6));
    const Text home_mailbox = trimmed_call_sign(left_view(field_text(record.home_mailbox), 6));
    if (!(mailbox_address == home_mailbox) && !everyone) continue;
    if (!everyone) print_progress(index, record_count_item);
    if (!(home_mailbox == no_home)) {
      user_count = user_count + 1;
      print_import_line(call_sign, home_mailbox);
    }
  }
  return user_count;
}

}  // namespace dvx
