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
// overlapping moves of 8, 4, 2 or 1 bytes that never read past `count`.
inline void copy_few_bytes(uint8_t* to, const uint8_t* from, uint32_t count) {
  if (count > 16) {
    __builtin_memcpy(to, from, count);
  } else if (count >= 8) {
    uint64_t head, tail;
    __builtin_memcpy(&head, from, 8);
    __builtin_memcpy(&tail, from + count - 8, 8);
    __builtin_memcpy(to, &head, 8);
    __builtin_memcpy(to + count - 8, &tail, 8);
  } else if (count >= 4) {
    uint32_t head, tail;
    __builtin_memcpy(&head, from, 4);
    __builtin_memcpy(&tail, from + count - 4, 4);
    __builtin_memcpy(to, &head, 4);
    __builtin_memcpy(to + count - 4, &tail, 4);
  } else if (count != 0) {
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
  }
}

inline uint32_t c_string_length(const char* s) {
  uint32_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace dvx
