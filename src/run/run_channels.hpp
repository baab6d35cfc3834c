// The channel numbers of the run, shared by its files.
#pragma once

#include <stdint.h>

namespace dvx {

inline constexpr int16_t console_channel = 3;  // "cons:", for the whole run
inline constexpr int16_t config_channel = 1;   // "init.dvx", while the address is read
inline constexpr int16_t users_channel = 1;    // "users.dvx", once init.dvx is closed
inline constexpr int16_t import_channel = 2;   // "dvxku.imp"

}  // namespace dvx
