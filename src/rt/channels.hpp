// Numbered channels: every file and the console are reached through one.
#pragma once

#include <stdint.h>

#include "dos.hpp"
#include "text.hpp"

namespace dvx {

enum class ChannelMode : uint8_t { sequential_input, sequential_output, random };
enum class ChannelKind : uint8_t { disk_file, console };

// Record length of a channel opened without one, and the size of every
// sequential buffer.
inline constexpr int16_t default_record_length = 512;
// Pass as the record length to get the default.
inline constexpr int16_t no_record_length = 0;
inline constexpr int16_t max_record_length = 512;
inline constexpr int max_bound_fields = 16;

struct Channel {
  uint8_t number = 0;  // 0 while the slot is unused
  ChannelMode mode = ChannelMode::sequential_input;
  ChannelKind kind = ChannelKind::disk_file;
  uint16_t handle = 0;
  int16_t record_length = 0;
  uint8_t* buffer = nullptr;
  uint16_t fill_count = 0;
  uint16_t position = 0;
  bool more_data = false;
  bool truncation_pending = false;
  Text* bound[max_bound_fields] = {};
  uint8_t bound_count = 0;
};

void open_channel(const Text& name, int16_t number, int16_t record_length, ChannelMode mode);

// Closes the listed channels, skipping numbers that are not open; with a
// count of 0 closes every open channel.
void close_channels(const int16_t* numbers, int count);
inline void close_all_channels() {
  close_channels(nullptr, 0);
}

int32_t channel_length(int16_t number);

struct FieldBinding {
  int16_t width;
  Text* variable;
};
void bind_fields(int16_t number, const FieldBinding* fields, int count);

// Record numbers count from 1.
void read_record(int16_t number, int32_t record);

void write_channel_byte(Channel& channel, uint8_t byte);
// The same for a run of bytes: the same bytes reach the file in the same
// 512-byte writes, without a call per byte.
void write_channel_bytes(Channel& channel, const uint8_t* bytes, int32_t count);

// The open channel of that number; error 5 when there is none.
Channel& channel_of(int16_t number);

// The error for a DOS call that failed on an open channel: a critical error
// takes its own number, anything else goes by the access rule (70 for a
// sharing or lock violation, 75 otherwise).
[[noreturn]] void raise_dos_failure(const DosStatus& status);

// Called once at start: an empty table, and closing every channel registered
// as an end-of-run step.
void start_channel_table();

}  // namespace dvx
