// Numbered channels: every file and the console are reached through one.
// Only channels.cpp touches a channel's buffer and its positions (field_text
// below only looks, channel_room lends the room left in a block); line input
// and printing go through the functions below.
#pragma once

#include <stdint.h>

#include "channel_mode.hpp"
#include "dos.hpp"
#include "dvxku_config.hpp"
#include "text.hpp"

namespace dvx {

enum class ChannelKind : uint8_t { disk_file, console };

// Record length of a channel opened without one, and the size of every
// sequential buffer.
inline constexpr int16_t default_record_length = 512;
// Pass as the record length to get the default.
inline constexpr int16_t no_record_length = 0;
inline constexpr int16_t max_record_length = 512;

// Where a bound field lies in its channel's record buffer.
struct FieldSlice {
  uint16_t offset = 0;
  int16_t width = 0;
};

struct Channel {
  uint8_t number = 0;  // 0 while the slot is unused
  ChannelMode mode = ChannelMode::sequential_input;
  ChannelKind kind = ChannelKind::disk_file;
  uint16_t handle = 0;
  int16_t record_length = 0;
  uint8_t* buffer = nullptr;
  // What the bound fields show: the record buffer, or the platform's own
  // copy of the whole record last read, which stays until the next read.
  const uint8_t* record = nullptr;
  // Bytes of the file from view_start on that the platform holds in memory
  // (a random channel's read-ahead): records within them need no call.
  const uint8_t* view = nullptr;
  int32_t view_start = 0;
  int32_t view_length = 0;
  // The platform gave no view of the file (fetch): read_at serves every
  // record from then on.
  bool no_views = false;
  uint16_t fill_count = 0;
  uint16_t position = 0;
  // Where a sequential output channel puts its present block together, and
  // how many bytes from there it may fill: its buffer, or the room that the
  // platform lends for the next bytes of the file (a block and more); none
  // on every other channel.
  uint8_t* block = nullptr;
  uint16_t block_room = 0;
  bool more_data = false;
  bool truncation_pending = false;
  // Which opening of a channel number this is, so that a field bound to an
  // earlier one shows nothing.
  uint16_t generation = 0;
  FieldSlice fields[config::max_bound_fields] = {};
  uint8_t field_count = 0;
};

void open_channel(const Text& name, int16_t number, int16_t record_length, ChannelMode mode);
// Whether the file of the last open_channel of a disk file was missing and
// created empty by it, which the run tells the operator.
bool channel_was_created();
// From now on a missing file is not created by an open: it fails with 53
// (file not found), as for a file read as text.
void create_no_files();

// The mailbox's file of that name must never be written by the run, whether
// the run opens it or not: an output channel opened later on the same file
// under another name (a link) is refused with 70. Raises nothing.
void keep_unwritten(const Text& name);

// Closes the listed channels, skipping numbers that are not open; with a
// count of 0 closes every open channel.
void close_channels(const int16_t* numbers, int count);
inline void close_all_channels() {
  close_channels(nullptr, 0);
}

int32_t channel_length(int16_t number);

// A field of a random channel's record: the channel owns the view, the
// field names it. While that opening of the channel lasts, field_text shows
// the field's bytes of the record last read; afterwards, the empty text.
struct RecordField {
  int16_t channel = 0;
  uint16_t generation = 0;
  uint8_t index = 0;
  const Channel* slot = nullptr;  // where the channel was when it was bound
};
struct FieldBinding {
  int16_t width;
  RecordField* field;
};
void bind_fields(int16_t number, const FieldBinding* fields, int count);

// What a field shows now: an operand over the record buffer itself, so no
// text space is taken. A variable given it gets a copy, as from any value.
class FieldText {
 public:
  explicit FieldText(Text&& view) : view_(static_cast<Text&&>(view)) {}
  operator const Text&() const { return view_; }
  const Text& text() const { return view_; }

 private:
  Text view_;
};
// Inline, as a run asks for fields on every record; it only looks.
inline FieldText field_text(const RecordField& field) {
  const Channel* c = field.slot;
  // The slot may since hold another opening of a channel, or none.
  if (c == nullptr || c->number != field.channel || c->generation != field.generation ||
      field.index >= c->field_count) {
    return FieldText(Text());
  }
  const FieldSlice& slice = c->fields[field.index];
  return FieldText(Text::borrowed(c->record + slice.offset, slice.width));
}

// The bytes of the record last read, as the bound fields show them, for a
// loop that takes its fields at their places once per record.
inline const uint8_t* record_bytes(const Channel& c) {
  return c.record;
}

// Record numbers count from 1. Gives how many of the record's bytes came
// from the file; the rest of the record reads as zero bytes.
int16_t read_record(int16_t number, int32_t record);
// The same on the open channel itself, for a loop that reads every record
// of one channel: the channel is looked up once, not on every record.
int16_t read_record(Channel& channel, int32_t record);
// Where the record lies whole in what the platform holds of the file (a
// view, as read_record keeps it): the fields show it there, no call is
// made, and true comes back. False anywhere else.
inline bool take_record_from_view(Channel& c, int32_t record) {
  if (c.view == nullptr || c.mode != ChannelMode::random || record < 1 ||
      record - 1 > 0x7FFFFFFF / max_record_length) {
    return false;
  }
  const int32_t into_view = (record - 1) * c.record_length - c.view_start;
  if (into_view < 0 || into_view > c.view_length - c.record_length) return false;
  c.record = c.view + into_view;
  return true;
}

// The whole records from `record` on that the platform holds, for a loop
// that looks only at the first `wanted` bytes of each, in place of a
// read_record each; none where it holds none. They stay until the next call
// on the channel.
RecordsView held_records(Channel& channel, int32_t record, int16_t wanted);

// Bytes to an output channel: a disk file gets them in 512-byte writes.
void write_channel_bytes(Channel& channel, const uint8_t* bytes, int32_t count);
// Room for `count` bytes at the end of what an output disk channel holds,
// so that a line can be put together where it goes out from; nullptr where
// they would not fit (write_channel_bytes then takes the line).
// channel_bytes_put says how many bytes went in; a full block goes out once
// bytes lie past it, as when they are written. Inline, as the record loop
// asks for room on every line.
inline uint8_t* channel_room(Channel& c, int32_t count) {
  // Only an output disk channel has a block.
  return count <= c.block_room - c.position ? c.block + c.position : nullptr;
}
// Writes the full block of an output channel that has bytes past it.
void write_full_block(Channel& channel);
inline void channel_bytes_put(Channel& c, int32_t count) {
  c.position = static_cast<uint16_t>(c.position + count);
  if (c.position > c.record_length) write_full_block(c);
}
// The same for a run that holds no byte 0xFF (digits and fixed texts): on
// the console it goes out without being looked through for one.
void write_channel_text(Channel& channel, const uint8_t* bytes, int32_t count);

// A sequential input channel's next byte, or end_of_data; the data ends for
// good at the first Ctrl-Z. unread_channel_byte puts the byte just read back.
inline constexpr int end_of_data = -1;
int read_channel_byte(Channel& channel);
void unread_channel_byte(Channel& channel);

// The open channel of that number; error 5 when there is none.
Channel& channel_of(int16_t number);

// The error for a DOS call that failed on an open channel: a critical error
// takes its own number, a want of room on the disk is 61, anything else
// goes by the access rule (70 for a sharing or lock violation, 75
// otherwise).
[[noreturn]] void raise_dos_failure(const DosStatus& status);

// Called once at start: an empty table, and closing every channel registered
// as an end-of-run step.
void start_channel_table();

}  // namespace dvx
