#include "user_scan.hpp"

#include "../data/user_record.hpp"
#include "../rt/channels.hpp"
#include "../rt/print.hpp"
#include "../rt/services.hpp"
#include "call_sign.hpp"
#include "run_channels.hpp"

namespace dvx {

namespace {

void print_progress(Number index, Number record_count) {
  at(0x0411);
  begin_print(console_channel);
  print_text(Text::constant(" User-Eintrag "), PrintEnding::keep_position);
  print_number(index, PrintEnding::keep_position);
  print_text(Text::constant("/"), PrintEnding::keep_position);
  print_number(record_count, PrintEnding::keep_position);
  print_text(Text::constant("    "), PrintEnding::end_of_line);
}

void print_import_line(const Text& call_sign, const Text& home_mailbox) {
  at(0x0421);
  Text line = concatenate(Text::constant("setuser "), call_sign);
  at(0x0422);
  line = concatenate(line, Text::constant(" forward "));
  at(0x0423);
  line = concatenate(line, home_mailbox);
  at(0x0424);
  begin_print(import_channel);
  print_text(line, PrintEnding::end_of_line);
}

}  // namespace

Number scan_users(const Text& mailbox_address) {
  at(0x0401);
  open_channel(Text::constant("users.dvx"), users_channel, user_record_length, ChannelMode::random);
  at(0x0402);
  open_channel(Text::constant("dvxku.imp"), import_channel, no_record_length,
               ChannelMode::sequential_output);
  at(0x0403);
  const Number record_count = to_number(channel_length(users_channel)) / 512.0f;
  UserRecord record;
  at(0x0404);
  record.bind(users_channel);

  const Text all = Text::constant("ALL");
  const bool everyone = mailbox_address == all;
  at(0x0405);
  const Text no_home = repeated_byte(6, 0);
  Text call_sign;
  Text home_mailbox;
  Number user_count = 0;
  for (Number index = 1; !greater_than(index, record_count); index = index + 1) {
    at(0x0406);
    read_record(users_channel, to_int32(index));
    at(0x0407);
    call_sign = left_part(record.call_sign, 6);
    trim_call_sign(call_sign);
    at(0x0408);
    home_mailbox = left_part(record.home_mailbox, 6);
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
