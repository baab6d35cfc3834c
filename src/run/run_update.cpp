#include "run_update.hpp"

#include "../rt/channels.hpp"
#include "../rt/print.hpp"
#include "../rt/services.hpp"
#include "call_sign.hpp"
#include "dvxku_config.hpp"
#include "mailbox_address.hpp"
#include "options.hpp"
#include "run_channels.hpp"
#include "user_scan.hpp"

namespace dvx {

namespace {

void print_line(const Text& text) {
  begin_print(console_channel);
  print_text(text, PrintEnding::end_of_line);
}

}  // namespace

void run_update() {
  at(0x0101);
  open_channel(Text::constant("cons:"), console_channel, no_record_length,
               ChannelMode::sequential_output);
  at(0x0501);
  answer_options(command_tail_as_typed());
  at(0x0102);
  const Text tail = upper_case(command_tail());

  at(0x0103);
  print_line(Text::constant("Dravix-Mailbox Kelbor-Updater V1.0 von " DVXKU_AUTHOR_ADDRESS));
  at(0x0104);
  print_line(Text());

  Text address = resolve_mailbox_address(tail);
  trim_call_sign(address);

  at(0x0105);
  Text announcement = concatenate(Text::constant("Using mycall "), address);
  at(0x0106);
  announcement = concatenate(announcement, Text::constant("."));
  at(0x0107);
  print_line(announcement);
  at(0x0108);
  print_line(Text());

  const Number user_count = scan_users(address);

  at(0x0109);
  print_line(Text());
  at(0x010A);
  begin_print(console_channel);
  print_number(user_count, PrintEnding::keep_position);
  at(0x010B);
  Text summary = concatenate(Text::constant("Users in "), address);
  at(0x010C);
  print_text(summary, PrintEnding::end_of_line);
  at(0x010D);
  close_all_channels();
  end_run();
}

}  // namespace dvx
