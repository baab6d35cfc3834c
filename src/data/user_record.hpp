// One record of the mailbox's user database "users.dvx", as the tool binds it.
#pragma once

#include <stdint.h>

#include "../rt/channels.hpp"
#include "../rt/text.hpp"

namespace dvx {

inline constexpr int16_t user_record_length = 512;

struct UserRecord {
  Text call_sign;     // 7 bytes, NUL-terminated or NUL-padded
  Text unused_2;      // 15
  Text home_mailbox;  // 7, all NUL when the user has none
  Text unused_4;      // 18
  Text unused_5;      // 21
  Text unused_6;      // 4
  Text unused_7;      // 56
  Text unused_8;      // 8
  Text unused_9;      // 120

  // Binds the nine fields over the first 256 bytes of the channel's record
  // buffer; every read_record then refreshes them.
  void bind(int16_t channel);
};

}  // namespace dvx
