// The steps of the tool's logic, which a failure report names as
// "1000:SSSS": the high byte is a part of the logic, the low byte a call in
// it. Users and scripts see the numbers, so one is never renumbered or
// given to another call; a call marks its step with mark_step() before it.
#pragma once

#include <stdint.h>

namespace dvx::step {

// 01: the run sequence (run_update.cpp; 0102 in options.cpp, where the
// address is taken from the command tail).
inline constexpr uint16_t open_console = 0x0101;
inline constexpr uint16_t take_command_tail = 0x0102;
inline constexpr uint16_t print_banner = 0x0103;
inline constexpr uint16_t print_line_after_banner = 0x0104;
inline constexpr uint16_t join_announcement = 0x0105;
inline constexpr uint16_t join_announcement_stop = 0x0106;
inline constexpr uint16_t print_announcement = 0x0107;
inline constexpr uint16_t print_line_after_announcement = 0x0108;
inline constexpr uint16_t print_line_before_summary = 0x0109;
inline constexpr uint16_t print_user_count = 0x010A;
inline constexpr uint16_t join_summary = 0x010B;
inline constexpr uint16_t print_summary = 0x010C;
inline constexpr uint16_t close_files = 0x010D;

// 02: the mailbox address from init.dvx (mailbox_address.cpp).
inline constexpr uint16_t open_config = 0x0201;
inline constexpr uint16_t test_config_end = 0x0202;
inline constexpr uint16_t read_config_line = 0x0203;
inline constexpr uint16_t upper_case_config_line = 0x0204;
inline constexpr uint16_t take_config_key = 0x0205;
inline constexpr uint16_t take_config_value = 0x0206;
inline constexpr uint16_t close_config = 0x0207;

// 03: call-sign trimming (call_sign.cpp), for the address and every field.
inline constexpr uint16_t cut_call_sign = 0x0301;

// 04: the user scan (user_scan.cpp).
inline constexpr uint16_t open_users = 0x0401;
inline constexpr uint16_t open_import = 0x0402;
inline constexpr uint16_t take_users_length = 0x0403;
inline constexpr uint16_t bind_user_fields = 0x0404;
inline constexpr uint16_t make_no_home = 0x0405;
inline constexpr uint16_t read_user = 0x0406;
inline constexpr uint16_t print_progress = 0x0411;
// 0407, 0408 and 0421 to 0423 named calls that can no longer fail; they
// stay unused.
inline constexpr uint16_t print_import_line = 0x0424;
inline constexpr uint16_t check_users_unchanged = 0x0425;
// A dry run's open of users.dvx, which creates nothing.
inline constexpr uint16_t open_users_to_look = 0x0426;

// 05: the command tail read and its options told apart, and the answer to
// an option (options.cpp, run_update.cpp).
inline constexpr uint16_t read_options = 0x0501;

// 06: the check of users.dvx (user_check.cpp).
inline constexpr uint16_t open_users_to_check = 0x0601;
inline constexpr uint16_t take_users_length_to_check = 0x0602;
inline constexpr uint16_t read_user_to_check = 0x0603;
inline constexpr uint16_t check_users_unchanged_in_check = 0x0604;
inline constexpr uint16_t print_check = 0x0605;

}  // namespace dvx::step
