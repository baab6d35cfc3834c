// Byte helpers for the core, which has no C library to lean on.
#pragma once

#include <stdint.h>

namespace dvx {

inline void copy_bytes(uint8_t* to, const uint8_t* from, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) to[i] = from[i];
}

inline void fill_bytes(uint8_t* to, uint8_t value, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) to[i] = value;
}

inline uint32_t c_string_length(const char* s) {
  uint32_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace dvx
