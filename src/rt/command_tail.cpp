#include "command_tail.hpp"

#include "bytes.hpp"
#include "dos.hpp"
#include "services.hpp"

namespace dvx {

// The command tail as the program segment prefix keeps it: at most
// command_tail_capacity bytes, normally ended by a CR.
Text command_tail() {
  uint8_t area[command_tail_capacity];
  uint16_t stored = dos().command_tail(area, command_tail_capacity);
  if (stored > command_tail_capacity) stored = command_tail_capacity;
  uint16_t start = 0;
  while (start < stored && area[start] == ' ') ++start;
  uint16_t end = start;
  while (end < stored && area[end] != '\r' && area[end] != 0) ++end;
  uint8_t* out;
  Text t = Text::make(static_cast<int16_t>(end - start), &out);
  copy_bytes(out, area + start, end - start);
  return t;
}

}  // namespace dvx
