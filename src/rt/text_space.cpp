#include "text_space.hpp"

#include "errors.hpp"
#include "services.hpp"

namespace dvx {

// The text space is one arena of blocks, each with a four-byte header holding
// its size (a multiple of four, header included) and, in bit 0, whether it is
// taken. Unused blocks are kept in a list ordered by address, so that a
// block given back merges with its unused neighbours at once and the space never
// crumbles into pieces that no longer fit a value the tool holds.
namespace {

constexpr uint32_t header_size = 4;
constexpr uint32_t min_block = 8;  // header and the link to the next unused block
constexpr uint32_t taken_bit = 1;
constexpr uint32_t no_block = 0xFFFFFFFFu;

struct Space {
  uint8_t* base = nullptr;
  uint32_t size = 0;
  uint32_t first_unused = no_block;
};
Space space;

uint32_t& header_at(uint32_t offset) {
  return *reinterpret_cast<uint32_t*>(space.base + offset);
}
uint32_t& next_unused_of(uint32_t offset) {
  return *reinterpret_cast<uint32_t*>(space.base + offset + header_size);
}
uint32_t block_size(uint32_t offset) {
  return header_at(offset) & ~taken_bit;
}

uint32_t rounded_block(uint32_t payload) {
  uint32_t n = (payload + header_size + 3u) & ~3u;
  return n < min_block ? min_block : n;
}

// Takes `size` bytes off the front of unused block `offset`, which follows
// `previous` in the list of unused blocks (no_block for the head).
void take_from(uint32_t previous, uint32_t offset, uint32_t size) {
  uint32_t whole = block_size(offset);
  uint32_t next = next_unused_of(offset);
  if (whole - size >= min_block) {
    uint32_t rest = offset + size;
    header_at(rest) = whole - size;
    next_unused_of(rest) = next;
    next = rest;
  } else {
    size = whole;
  }
  if (previous == no_block) {
    space.first_unused = next;
  } else {
    next_unused_of(previous) = next;
  }
  header_at(offset) = size | taken_bit;
}

uint8_t* allocate(uint32_t payload) {
  uint32_t need = rounded_block(payload);
  uint32_t previous = no_block;
  for (uint32_t b = space.first_unused; b != no_block; previous = b, b = next_unused_of(b)) {
    if (block_size(b) >= need) {
      take_from(previous, b, need);
      return space.base + b + header_size;
    }
  }
  raise_error(error::out_of_string_space);
}

void give_back_block(uint32_t offset) {
  uint32_t size = block_size(offset);
  uint32_t previous = no_block;
  uint32_t next = space.first_unused;
  while (next != no_block && next < offset) {
    previous = next;
    next = next_unused_of(next);
  }
  if (next != no_block && offset + size == next) {
    size += block_size(next);
    next = next_unused_of(next);
  }
  if (previous != no_block && previous + block_size(previous) == offset) {
    header_at(previous) = block_size(previous) + size;
    next_unused_of(previous) = next;
    return;
  }
  header_at(offset) = size;
  next_unused_of(offset) = next;
  if (previous == no_block) {
    space.first_unused = offset;
  } else {
    next_unused_of(previous) = offset;
  }
}

uint32_t offset_of(const uint8_t* payload) {
  return static_cast<uint32_t>(payload - space.base) - header_size;
}

void release_bytes(const uint8_t* payload) {
  give_back_block(offset_of(payload));
}

// Gives back what lies beyond the first `payload` bytes of a taken block.
void shrink_block(uint8_t* payload_ptr, uint32_t payload) {
  uint32_t offset = offset_of(payload_ptr);
  uint32_t whole = block_size(offset);
  uint32_t keep = rounded_block(payload);
  if (whole - keep < min_block) return;
  header_at(offset) = keep | taken_bit;
  uint32_t rest = offset + keep;
  header_at(rest) = (whole - keep) | taken_bit;
  give_back_block(rest);
}

}  // namespace

void text_space_init(uint8_t* memory, uint32_t size) {
  // Start on a four-byte boundary and use whole four-byte units.
  uintptr_t skew = reinterpret_cast<uintptr_t>(memory) & 3u;
  if (skew != 0) {
    memory += 4 - skew;
    size -= static_cast<uint32_t>(4 - skew);
  }
  size &= ~3u;
  space.base = memory;
  space.size = size;
  space.first_unused = no_block;
  if (size >= min_block) {
    space.first_unused = 0;
    header_at(0) = size;
    next_unused_of(0) = no_block;
  }
}

uint32_t text_space_unused() {
  uint32_t total = 0;
  for (uint32_t b = space.first_unused; b != no_block; b = next_unused_of(b)) {
    total += block_size(b) - header_size;
  }
  return total;
}

namespace text_space {

uint8_t* take(uint32_t count) {
  return allocate(count);
}

uint8_t* take_largest(uint32_t& count) {
  uint32_t best = no_block;
  uint32_t best_previous = no_block;
  uint32_t previous = no_block;
  for (uint32_t b = space.first_unused; b != no_block; previous = b, b = next_unused_of(b)) {
    if (best == no_block || block_size(b) > block_size(best)) {
      best = b;
      best_previous = previous;
    }
  }
  count = 0;
  if (best == no_block) return nullptr;
  count = block_size(best) - header_size;
  take_from(best_previous, best, block_size(best));
  return space.base + best + header_size;
}

void shrink(uint8_t* bytes, uint32_t keep) {
  shrink_block(bytes, keep);
}

void give_back(const uint8_t* bytes) {
  release_bytes(bytes);
}

}  // namespace text_space

}  // namespace dvx
