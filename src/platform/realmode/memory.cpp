// What the compiler may call on its own in freestanding code.
#include <stddef.h>
#include <stdint.h>

extern "C" {

// String instructions, so that the compiler cannot turn a loop written here
// back into a call of the function itself. DS = ES and DF = 0 throughout.
void* memcpy(void* to, const void* from, size_t count) {
  void* d = to;
  asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(count) : : "memory");
  return to;
}

void* memset(void* to, int value, size_t count) {
  void* d = to;
  asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return to;
}

// An abstract class's table points here; no call can reach it.
void __cxa_pure_virtual() {
  for (;;) {
  }
}
}
