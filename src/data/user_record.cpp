/*
 * Lays the record's fields over a channel's buffer from one table of widths, whose order is the
 * record layout.
 */
#include "user_record.hpp"

namespace dvx {

void UserRecord::bind(int16_t channel) {
  const FieldBinding fields[] = {
      {7, &call_sign}, {15, &unused_2}, {7, &home_mailbox}, {18, &unused_4},  {21, &unused_5},
      {4, &unused_6},  {56, &unused_7}, {8, &unused_8},     {120, &unused_9},
  };
  bind_fields(channel, fields, sizeof(fields) / sizeof(fields[0]));
}

}  // namespace dvx
