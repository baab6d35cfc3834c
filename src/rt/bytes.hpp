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

// The same for the few bytes of a field or a fixed text, without a call:
// overlapping moves of four bytes, or of one, that never reach past `count`.
inline void copy_few_bytes(uint8_t* to, const uint8_t* from, uint32_t count) {
  if (count > 16) {
    __builtin_memcpy(to, from, count);
    return;
  }
  if (count >= 4) {
    uint32_t a, b, c, d;
    uint32_t half = count >= 8 ? 4 : 0;  // the two middle words only where needed
    __builtin_memcpy(&a, from, 4);
    __builtin_memcpy(&b, from + half, 4);
    __builtin_memcpy(&c, from + count - 4 - half, 4);
    __builtin_memcpy(&d, from + count - 4, 4);
    __builtin_memcpy(to, &a, 4);
    __builtin_memcpy(to + half, &b, 4);
    __builtin_memcpy(to + count - 4 - half, &c, 4);
    __builtin_memcpy(to + count - 4, &d, 4);
    return;
  }
  if (count != 0) {
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
  }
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
