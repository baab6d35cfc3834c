#include "user_check.hpp"

#include "../data/user_record.hpp"
#include "../rt/bytes.hpp"
#include "../rt/channels.hpp"
#include "../rt/errors.hpp"
#include "../rt/print.hpp"
#include "../rt/services.hpp"
#include "call_sign.hpp"
#include "run_channels.hpp"
#include "steps.hpp"

namespace dvx {

namespace {

// Home mailboxes told apart, in the order met; the users of any further
// one are counted together, so that the table takes the same 192 bytes of
// stack on every build, DOS's one segment too.
constexpr int most_homes = 16;

struct Home {
  uint8_t bytes[call_sign_bytes_taken];
  int16_t length;
  int32_t users;
};

// "KEY NAME: COUNT", put together here and printed as one text; the
// count's sign position is the blank after the colon.
void print_count(const char* key, const uint8_t* name, int16_t name_length, int32_t count) {
  // Room for the longest key (31 bytes), a home, the colon and the count.
  uint8_t line[32 + call_sign_bytes_taken + 1 + max_number_text];
  const auto key_length = static_cast<int16_t>(c_string_length(key));
  copy_bytes(line, reinterpret_cast<const uint8_t*>(key), static_cast<uint32_t>(key_length));
  copy_bytes(line + key_length, name, static_cast<uint32_t>(name_length));
  int16_t n = static_cast<int16_t>(key_length + name_length);
  line[n++] = ':';
  n = static_cast<int16_t>(n + format_number(to_number(count), reinterpret_cast<char*>(line + n)));
  begin_print(console_channel);
  print_text(Text::borrowed(line, n), PrintEnding::end_of_line);
}

bool same_home(const Home& home, const uint8_t* field, int16_t length) {
  if (home.length != length) return false;
  for (int16_t i = 0; i < length; ++i) {
    if (home.bytes[i] != field[i]) return false;
  }
  return true;
}

}  // namespace

void check_users() {
  create_no_files();
  mark_step(step::open_users_to_check);
  open_channel(Text::constant("users.dvx"), users_channel, user_record_length, ChannelMode::random);
  Channel& users = channel_of(users_channel);
  // As the run does: counts mixed from two versions of the file are no check.
  FileState at_open;
  const bool told = dos().file_state(users.handle, at_open);
  mark_step(step::take_users_length_to_check);
  const int32_t users_length = channel_length(users_channel);
  const int32_t records = users_length / user_record_length;

  Home homes[most_homes];
  int used = 0;
  int32_t further_users = 0;
  int32_t without_call = 0;
  int32_t calls_cut = 0;
  int32_t without_home = 0;
  mark_step(step::read_user_to_check);
  for (int32_t number = 1; number <= records; ++number) {
    if (read_record(users, number) < user_record_length) raise_error(error::input_past_end);
    const uint8_t* const call = record_bytes(users) + call_sign_offset;
    const uint8_t* const home = record_bytes(users) + home_mailbox_offset;
    if (call[0] == 0) ++without_call;
    if (call_sign_cut(call)) ++calls_cut;
    // Grouped as the run selects them: by the home cut as a call sign.
    const int16_t length = call_sign_length(home, call_sign_bytes_taken);
    if (is_no_home(home)) {
      ++without_home;
      continue;
    }
    int i = 0;
    while (i < used && !same_home(homes[i], home, length)) ++i;
    if (i == used && used < most_homes) {
      copy_bytes(homes[i].bytes, home, static_cast<uint32_t>(length));
      homes[i].length = length;
      homes[i].users = 0;
      ++used;
    }
    if (i < used) {
      ++homes[i].users;
    } else {
      ++further_users;
    }
  }
  mark_step(step::check_users_unchanged_in_check);
  FileState now;
  if (told && (!dos().file_state(users.handle, now) || !same_file_state(at_open, now))) {
    raise_error(error::input_past_end);
  }

  mark_step(step::print_check);
  constexpr const char* keys[] = {"records", "stray tail bytes", "records without a call sign",
                                  "call signs cut to six", "records without a home mailbox"};
  const int32_t counts[] = {records, users_length - records * user_record_length, without_call,
                            calls_cut, without_home};
  for (int i = 0; i < 5; ++i) print_count(keys[i], nullptr, 0, counts[i]);
  // Most users first, a tie in the order met: each pass takes the first
  // of the most, and a home shown is marked by its count made negative.
  for (int shown = 0; shown < used; ++shown) {
    int most = -1;
    for (int i = 0; i < used; ++i) {
      if (homes[i].users > 0 && (most < 0 || homes[i].users > homes[most].users)) most = i;
    }
    print_count("users of ", homes[most].bytes, homes[most].length, homes[most].users);
    homes[most].users = -homes[most].users;
  }
  if (further_users > 0) print_count("users of further home mailboxes", nullptr, 0, further_users);
  end_run();
}

}  // namespace dvx
