// The text space: the one arena that every text value's bytes live in. The
// platform's entry point hands over its memory once; everything is released
// with it when the process ends. Full is error 14, "out of string space",
// raised here and nowhere else.
#pragma once

#include <stdint.h>

namespace dvx {

void text_space_init(uint8_t* memory, uint32_t size);
// Bytes not taken, in all unused blocks together.
uint32_t text_space_unused();

// What the text values ask of it. Each block taken is given back once.
namespace text_space {
// A block of at least `count` bytes; error 14 when none is unused.
uint8_t* take(uint32_t count);
// The largest unused block whole, its size in `count`; null (and 0) when the
// space is full. For a value whose length is not known until it is made.
uint8_t* take_largest(uint32_t& count);
// The bytes beyond the first `keep` of a taken block go back.
void shrink(uint8_t* bytes, uint32_t keep);
void give_back(const uint8_t* bytes);
}  // namespace text_space

}  // namespace dvx
