#include "run_update.hpp"

#include "../rt/channels.hpp"
#include "../rt/command_tail.hpp"
#include "../rt/print.hpp"
#include "../rt/services.hpp"
#include "call_sign.hpp"
#include "dvxku_config.hpp"
#include "mailbox_address.hpp"
#include "options.hpp"
#include "run_channels.hpp"
#include "steps.hpp"
#include "user_scan.hpp"

namespace dvx {

namespace {

void print_line(const Text& text) {
  begin_print(console_channel);
  print_text(text, PrintEnding::end_of_line);
}

}  // namespace

void run_update() {
  at(step::open_console);
  open_channel(Text::constant("cons:"), console_channel, no_record_length,
               ChannelMode::sequential_output);
  at(step::answer_options);
  answer_options(command_tail_as_typed());
  at(step::take_command_tail);
  const Text tail = upper_case(command_tail());

  at(step::print_banner);
  print_line(Text::constant("Dravix-Mailbox Kelbor-Updater V1.0 von " DVXKU_AUTHOR_ADDRESS));
  at(step::print_line_after_banner);
  print_line(Text());

  Text address = resolve_mailbox_address(tail);
  trim_call_sign(address);

  at(step::join_announcement);
  Text announcement = concatenate(Text::constant("Using mycall "), address);
  at(step::join_announcement_stop);
  announcement = concatenate(announcement, Text::constant("."));
  at(step::print_announcement);
  print_line(announcement);
  at(step::print_line_after_announcement);
  print_line(Text());

  const Number user_count = scan_users(address);

  at(step::print_line_before_summary);
  print_line(Text());
  at(step::print_user_count);
  begin_print(console_channel);
  print_number(user_count, PrintEnding::keep_position);
  at(step::join_summary);
  Text summary = concatenate(Text::constant("Users in "), address);
  at(step::print_summary);
  print_text(summary, PrintEnding::end_of_line);
  at(step::close_files);
  close_all_channels();
  end_run();
}

}  // namespace dvx
