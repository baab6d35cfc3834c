/*
 * Carries one run from opening the console to the end of the process. The options come first,
 * since they may end the run before the banner; after that the address is found, cut, announced
 * and handed to scan_users(), whose count goes into the summary. mark_step() is called ahead of
 * each stage, so the step on record is the one being worked on.
 */
#include "run_update.hpp"

#include "../rt/channels.hpp"
#include "../rt/print.hpp"
#include "../rt/services.hpp"
#include "call_sign.hpp"
#include "dvxku_config.hpp"
#include "mailbox_address.hpp"
#include "options.hpp"
#include "run_channels.hpp"
#include "steps.hpp"
#include "user_check.hpp"
#include "user_scan.hpp"
#include "warnings.hpp"

namespace dvx {

namespace {

void print_line(const Text& text) {
  begin_print(console_channel);
  print_text(text, PrintEnding::end_of_line);
}

}  // namespace

void run_update() {
  mark_step(step::open_console);
  clear_warnings();
  open_channel(Text::constant("cons:"), console_channel, no_record_length,
               ChannelMode::sequential_output);
  const Options options = read_options();
  // Has to stand before the next test: answer() has no case for a check and would report an
  // unknown option.
  if (options.request == Request::check) check_users();
  if (options.request != Request::run) answer(options);

  mark_step(step::print_banner);
  print_line(Text::constant("Dravix-Mailbox Kelbor-Updater V1.0 von " DVXKU_AUTHOR_ADDRESS));
  mark_step(step::print_line_after_banner);
  print_line(Text());

  Text address = resolve_mailbox_address(options.address);
  // Cut before its first use, so that announcement, scan and summary share one form: Q1BOX.ABC
  // becomes Q1BOX.
  trim_call_sign(address);

  mark_step(step::join_announcement);
  Text announcement = concatenate(Text::constant("Using mycall "), address);
  mark_step(step::join_announcement_stop);
  announcement = concatenate(announcement, Text::constant("."));
  mark_step(step::print_announcement);
  print_line(announcement);
  mark_step(step::print_line_after_announcement);
  print_line(Text());

  const Number user_count = scan_users(address, options.dry_run);

  mark_step(step::print_line_before_summary);
  print_line(Text());
  mark_step(step::print_user_count);
  begin_print(console_channel);
  // The position is kept so that the summary text continues on the line of the count.
  print_number(user_count, PrintEnding::keep_position);
  mark_step(step::join_summary);
  Text summary = concatenate(Text::constant("Users in "), address);
  mark_step(step::print_summary);
  print_text(summary, PrintEnding::end_of_line);
  mark_step(step::close_files);
  close_all_channels();
  tell_warnings();
  end_run();
}

}  // namespace dvx
