// One record of the mailbox's user database "users.dvx", as the tool binds it.
#pragma once

#include <stdint.h>

#include "../rt/channels.hpp"

namespace dvx {

inline constexpr int16_t user_record_length = 512;

// The nine fields' widths in record order, over the record's first 256
// bytes: the one place the layout is written down.
inline constexpr int16_t user_field_widths[9] = {7, 15, 7, 18, 21, 4, 56, 8, 120};

// Where the field of that place (from 0) starts in the record.
constexpr int16_t user_field_offset(int place) {
  int16_t offset = 0;
  for (int i = 0; i < place; ++i) offset = static_cast<int16_t>(offset + user_field_widths[i]);
  return offset;
}

// The two fields the scan reads, and how many of their bytes it takes.
inline constexpr int16_t call_sign_offset = user_field_offset(0);
inline constexpr int16_t home_mailbox_offset = user_field_offset(2);
inline constexpr int16_t call_sign_bytes_taken = 6;

// Six NUL bytes: the user has no home mailbox.
inline bool is_no_home(const uint8_t* field) {
  for (int16_t i = 0; i < call_sign_bytes_taken; ++i) {
    if (field[i] != 0) return false;
  }
  return true;
}

struct UserRecord {
  RecordField call_sign;     // 7 bytes, NUL-terminated or NUL-padded
  RecordField unused_2;      // 15
  RecordField home_mailbox;  // 7, all NUL when the user has none
  RecordField unused_4;      // 18
  RecordField unused_5;      // 21
  RecordField unused_6;      // 4
  RecordField unused_7;      // 56
  RecordField unused_8;      // 8
  RecordField unused_9;      // 120

  // Binds the nine fields over the first 256 bytes of the channel's record
  // buffer; every read_record then refreshes what field_text shows.
  void bind(int16_t channel);
};

}  // namespace dvx
