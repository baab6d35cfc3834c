// One record of the mailbox's user database "users.dvx", as the tool binds it.
#pragma once

#include <stdint.h>

#include "../rt/channels.hpp"

namespace dvx {

inline constexpr int16_t user_record_length = 512;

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
