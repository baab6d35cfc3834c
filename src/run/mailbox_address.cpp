#include "mailbox_address.hpp"

#include "../rt/channels.hpp"
#include "../rt/line_input.hpp"
#include "../rt/services.hpp"
#include "run_channels.hpp"
#include "steps.hpp"
#include "warnings.hpp"

namespace dvx {

namespace {

// What an editor of another system leaves in init.dvx and the mailbox may
// read otherwise: a UTF-8 byte-order mark before the first line, LF alone
// as the line end (read_line ends lines at CR only).
bool not_plain_text(const Text& line, bool first) {
  const uint8_t* b = line.bytes();
  if (first && line.length() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return true;
  for (int16_t i = 0; i < line.length(); ++i) {
    if (b[i] == '\n') return true;
  }
  return false;
}

}  // namespace

Text resolve_mailbox_address(const Text& command_tail) {
  if (!command_tail.empty()) return command_tail;

  constexpr int16_t config = config_channel;
  const Text key = Text::constant("BOXADDRESS");
  Text address;
  Text line;
  bool odd = false;
  bool first = true;
  mark_step(step::open_config);
  open_channel(Text::constant("init.dvx"), config, no_record_length, ChannelMode::sequential_input);
  for (;;) {
    mark_step(step::test_config_end);
    if (at_end_of_data(config) != 0) break;
    mark_step(step::read_config_line);
    read_line(config, line);
    odd = notes_warnings && (odd || not_plain_text(line, first));
    first = false;
    mark_step(step::upper_case_config_line);
    line = upper_case(line);
    mark_step(step::take_config_key);
    if (left_part(line, 10) == key) {
      // The eleventh byte separates key and value, whatever it is; a line of
      // the key alone asks for a negative length and fails.
      mark_step(step::take_config_value);
      address = right_part(line, static_cast<int16_t>(line.length() - 11));
    }
  }
  mark_step(step::close_config);
  const int16_t close_list[] = {config};
  close_channels(close_list, 1);
  if (notes_warnings && (odd || (!address.empty() && address.at(address.length()) == ' '))) {
    note_warning(warning::init_not_plain, 0);
  }
  return address;
}

}  // namespace dvx
