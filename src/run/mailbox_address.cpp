#include "mailbox_address.hpp"

#include "../rt/channels.hpp"
#include "../rt/line_input.hpp"
#include "../rt/services.hpp"
#include "run_channels.hpp"

namespace dvx {

Text resolve_mailbox_address(const Text& command_tail) {
  if (!command_tail.empty()) return command_tail;

  constexpr int16_t config = config_channel;
  const Text key = Text::constant("BOXADDRESS");
  Text address;
  Text line;
  at(0x0201);
  open_channel(Text::constant("init.dvx"), config, no_record_length, ChannelMode::sequential_input);
  for (;;) {
    at(0x0202);
    if (at_end_of_data(config) != 0) break;
    at(0x0203);
    read_line(config, line);
    at(0x0204);
    line = upper_case(line);
    at(0x0205);
    if (left_part(line, 10) == key) {
      // The eleventh byte separates key and value, whatever it is; a line of
      // the key alone asks for a negative length and fails.
      at(0x0206);
      address = right_part(line, static_cast<int16_t>(line.length() - 11));
    }
  }
  at(0x0207);
  const int16_t close_list[] = {config};
  close_channels(close_list, 1);
  return address;
}

}  // namespace dvx
