/*
 * Pairs the nine record fields with their widths by position, so a member out of order would show
 * another field's bytes.
 */
#include "user_record.hpp"

namespace dvx {

void UserRecord::bind(int16_t channel) {
  RecordField* const in_order[9] = {&call_sign, &unused_2, &home_mailbox, &unused_4, &unused_5,
                                    &unused_6,  &unused_7, &unused_8,     &unused_9};
  FieldBinding fields[9];
  for (int i = 0; i < 9; ++i) fields[i] = FieldBinding{user_field_widths[i], in_order[i]};
  bind_fields(channel, fields, 9);
}

}  // namespace dvx
