// Byte helpers for the core, which has no C library to lean on.
#pragma once

#include <stdint.h>

namespace dvx {

// Every platform provides memcpy and memset (the real-mode one its own), so
// the compiler may use them here. Neither is ever asked for zero bytes from a
// null pointer.
inline void copy_bytes(uint8_t* to, const uint8_t* from, uint32_t count) {
  if (count != 0) __builtin_memcpy(to, from, count);
}

inline void fill_bytes(uint8_t* to, uint8_t value, uint32_t count) {
  if (count != 0) __builtin_memset(to, value, count);
}

// The one letter-case fold of the core: ASCII letters to upper case, as DOS
// takes names and words; every other byte (code page 437's letters too)
// stays as it is.
inline uint8_t upper_case_byte(uint8_t b) {
  return (b >= 'a' && b <= 'z') ? static_cast<uint8_t>(b - 0x20) : b;
}

inline uint32_t c_string_length(const char* s) {
  uint32_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace dvx
