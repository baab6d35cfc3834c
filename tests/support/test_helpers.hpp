// What the core's tests share: short forms of the channel calls, the file
// calls in the in-memory DOS's log, test data, and the failure report as the
// tool writes it. Like the in-memory DOS, none of it needs a test framework.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "fake_dos.hpp"
#include "rt/channels.hpp"
#include "rt/text.hpp"

namespace dvx::test {

// Entries of FakeDos::log, in order.
using Calls = std::vector<std::string>;

inline constexpr ChannelMode input = ChannelMode::sequential_input;
inline constexpr ChannelMode output = ChannelMode::sequential_output;
inline constexpr ChannelMode random = ChannelMode::random;

// The oldest DOS the tool runs on, and the first with an extended error.
inline constexpr DosVersion dos2{2, 10};
inline constexpr DosVersion dos3{3, 30};

inline void open(const char* name, int16_t number, ChannelMode mode,
                 int16_t record_length = no_record_length) {
  open_channel(Text::constant(name), number, record_length, mode);
}

inline void close(int16_t number) {
  const int16_t numbers[] = {number};
  close_channels(numbers, 1);
}

// Writes the bytes to the channel one at a time, as a program's loop would.
inline void put(int16_t number, std::string_view bytes) {
  Channel& c = channel_of(number);
  for (char b : bytes) {
    const uint8_t byte = static_cast<uint8_t>(b);
    write_channel_bytes(c, &byte, 1);
  }
}

// The file services in the log, in order, with the extended-error queries
// among them.
inline Calls file_calls(const FakeDos& dos) {
  Calls out;
  for (const std::string& e : dos.log) {
    for (const char* p : {"open ", "create ", "close ", "read ", "write ", "seek ", "extended"}) {
      if (e.rfind(p, 0) == 0) out.push_back(e);
    }
  }
  return out;
}

// n bytes that repeat only every 251, so that a block moved, lost or doubled
// shows; `seed` makes a different run of them.
inline std::string pattern(size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) % 251);
  }
  return s;
}

// Every byte value once, 0 to 255 in order.
inline std::string every_byte() {
  std::string s(256, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i);
  return s;
}

// The step a report names before the logic has marked any.
inline constexpr uint16_t no_step = 0;

// A step as it appears in a report: four upper-case hexadecimal digits.
inline std::string hex4(uint16_t step) {
  constexpr char digits[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(3 - i)] = digits[(step >> (4 * i)) & 0xF];
  return s;
}

// The failure report of an error with that text at that step.
inline std::string report(std::string_view text, uint16_t step = no_step) {
  return "\r\n" + std::string(text) + " in Modul DVXKU    an Adresse 1000:" + hex4(step) + "\r\n";
}

}  // namespace dvx::test
