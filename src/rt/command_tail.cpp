#include "command_tail.hpp"

#include "bytes.hpp"
#include "dos.hpp"
#include "services.hpp"

namespace dvx {

namespace {

// The command tail as the program segment prefix keeps it, blanks at
// the start skipped, up to the first CR or NUL; upper-cased on request.
Text tail_from_dos(bool upper) {
  uint8_t area[command_tail_capacity];
  uint16_t stored = dos().command_tail(area, command_tail_capacity);
  if (stored > command_tail_capacity) stored = command_tail_capacity;
  uint16_t start = 0;
  while (start < stored && area[start] == ' ') ++start;
  uint16_t end = start;
  while (end < stored && area[end] != '\r' && area[end] != 0) ++end;
  uint8_t* out;
  Text t = Text::make(static_cast<int16_t>(end - start), &out);
  for (uint16_t i = start; i < end; ++i) {
    out[i - start] = upper ? upper_case_byte(area[i]) : area[i];
  }
  return t;
}

}  // namespace

Text command_tail() {
  return tail_from_dos(true);
}

Text command_tail_as_typed() {
  return tail_from_dos(false);
}

}  // namespace dvx
