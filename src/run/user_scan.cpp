#include "user_scan.hpp"

#include "../data/user_record.hpp"
#include "../rt/channels.hpp"
#include "../rt/print.hpp"
#include "../rt/services.hpp"
#include "call_sign.hpp"
#include "run_channels.hpp"
#include "steps.hpp"

namespace dvx {

void print_progress(Number index, Number record_count) {
  at(step::print_progress);
  begin_print(console_channel);
  print_text(Text::constant(" User-Eintrag "), PrintEnding::keep_position);
  print_number(index, PrintEnding::keep_position);
  print_text(Text::constant("/"), PrintEnding::keep_position);
  print_number(record_count, PrintEnding::keep_position);
  print_text(Text::constant("    "), PrintEnding::end_of_line);
}

namespace {

void print_import_line(const Text& call_sign, const Text& home_mailbox) {
  at(step::join_import_call);
  Text line = concatenate(Text::constant("setuser "), call_sign);
  at(step::join_import_forward);
  line = concatenate(line, Text::constant(" forward "));
  at(step::join_import_home);
  line = concatenate(line, home_mailbox);
  at(step::print_import_line);
  begin_print(import_channel);
  print_text(line, PrintEnding::end_of_line);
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
  UserRecord record;
  at(step::bind_user_fields);
  record.bind(users_channel);

  const Text all = Text::constant("ALL");
  const bool everyone = mailbox_address == all;
  at(step::make_no_home);
  const Text no_home = repeated_byte(6, 0);
  Text call_sign;
  Text home_mailbox;
  Number user_count = 0;
  for (Number index = 1; !greater_than(index, record_count); index = index + 1) {
    at(step::read_user);
    read_record(users_channel, to_int32(index));
    at(step::take_call_sign);
    call_sign = left_part(field_text(record.call_sign), 6);
    trim_call_sign(call_sign);
    at(step::take_home_mailbox);
    home_mailbox = left_part(field_text(record.home_mailbox), 6);
    trim_call_sign(home_mailbox);
    if (!(mailbox_address == home_mailbox) && !everyone) continue;
    if (!everyone) print_progress(index, record_count);
    if (!(home_mailbox == no_home)) {
      user_count = user_count + 1;
      print_import_line(call_sign, home_mailbox);
    }
  }
  return user_count;
}

}  // namespace dvx
