/*
 * Text values live in one fixed arena: a value either owns a block there or points at constant
 * bytes that need no release. Text::make takes the first unused block large enough, and releasing
 * an owned value puts its block back into the address-ordered list, merging neighbours. The
 * operations check their arguments, take a block for the result and fill it, so results never
 * share bytes with their operands. TextGatherer instead claims the largest unused block, appends
 * to it and trims it at the end. Everything shares the single space, so text_space_init must run
 * before any value is made.
 */
#include "text.hpp"

#include "bytes.hpp"
#include "errors.hpp"
#include "services.hpp"

namespace dvx {

// ---------------------------------------------------------------------------
// The text space: one arena of blocks, each with a four-byte header holding
// its size (a multiple of four, header included) and, in bit 0, whether it is
// taken. Unused blocks are kept in a list ordered by address, so that a
// block given back merges with its unused neighbours at once and the space never
// crumbles into pieces that no longer fit a value the tool holds.
namespace {

constexpr uint32_t header_size = 4;
constexpr uint32_t min_block = 8;  // header and the link to the next unused block
// Sizes are multiples of four, which leaves bit 0 free: a taken block of 24 bytes has the header
// 25.
constexpr uint32_t taken_bit = 1;
// No block can have this offset, because blocks start at multiples of four.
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
// The link lies over the first four payload bytes, so it holds only while the block is unused; the
// owner's text overwrites it.
uint32_t& next_unused_of(uint32_t offset) {
  return *reinterpret_cast<uint32_t*>(space.base + offset + header_size);
}
uint32_t block_size(uint32_t offset) {
  return header_at(offset) & ~taken_bit;
}

// Payloads of 1 to 4 bytes need 8 bytes in all; 5 bytes need 12, from (5 + 4 + 3) rounded down to
// a multiple of four.
uint32_t rounded_block(uint32_t payload) {
  uint32_t n = (payload + header_size + 3u) & ~3u;
  return n < min_block ? min_block : n;
}

// Takes `size` bytes off the front of unused block `offset`, which follows
// `previous` in the list of unused blocks (no_block for the head).
void take_from(uint32_t previous, uint32_t offset, uint32_t size) {
  uint32_t whole = block_size(offset);
  uint32_t next = next_unused_of(offset);
  // A rest under 8 bytes could not hold header and link, so it stays with the taken block. Taking
  // 12 from 24 leaves an unused block of 12; taking 12 from 16 takes all 16.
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

// First fit in address order. The result is never null: when no single block is large enough,
// raise_error ends the run.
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

// Puts a block back at its place by address. With unused blocks at 0 (16 bytes) and 40 (8 bytes),
// giving back 24 bytes at 16 first absorbs the upper one, making 32, then joins the lower one,
// leaving 48 bytes at 0.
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
  // The block is cut into two taken ones, so that the rest can go back like any other block and
  // merge with an unused neighbour above it.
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
  // A smaller space keeps an empty list, and every request for a block then raises the error.
  if (size >= min_block) {
    space.first_unused = 0;
    header_at(0) = size;
    next_unused_of(0) = no_block;
  }
}

// The sum over all unused blocks, not the longest text that fits: two separate blocks of 16 bytes
// count as 24, yet neither holds more than 12.
uint32_t text_space_unused() {
  uint32_t total = 0;
  for (uint32_t b = space.first_unused; b != no_block; b = next_unused_of(b)) {
    total += block_size(b) - header_size;
  }
  return total;
}

// ---------------------------------------------------------------------------
// Text

Text::Text(const Text& other) {
  if (other.length_ == 0) return;
  uint8_t* bytes;
  Text copy = make(other.length_, &bytes);
  copy_bytes(bytes, other.bytes_, static_cast<uint32_t>(other.length_));
  take(copy);
}

Text& Text::operator=(const Text& other) {
  if (this == &other) return *this;
  Text copy(other);  // may raise error 14; this text keeps its value then
  // Released only after the copy exists, so for a moment the space must hold both the old and the
  // new value.
  release();
  take(copy);
  return *this;
}

Text& Text::operator=(Text&& other) {
  // Releasing first would empty the source if a text were moved onto itself.
  if (this != &other) {
    release();
    take(other);
  }
  return *this;
}

void Text::release() {
  // Only owned bytes have a block header in front of them; constant bytes must not reach the list.
  // The reset below makes a second release harmless.
  if (kind_ == Kind::owned) give_back();
  bytes_ = nullptr;
  length_ = 0;
  kind_ = Kind::empty;
}

void Text::give_back() {
  release_bytes(bytes_);
}

Text Text::constant(const char* bytes) {
  return constant(reinterpret_cast<const uint8_t*>(bytes),
                  static_cast<int16_t>(c_string_length(bytes)));
}

// The bytes are not initialised; the caller fills them through the pointer. A length of zero or
// less takes no block and gives a null pointer.
Text Text::make(int16_t length, uint8_t** bytes) {
  Text t;
  *bytes = nullptr;
  if (length <= 0) return t;
  uint8_t* p = allocate(static_cast<uint32_t>(length));
  t.bytes_ = p;
  t.length_ = length;
  t.kind_ = Kind::owned;
  *bytes = p;
  return t;
}

// ---------------------------------------------------------------------------
// Operations

namespace {

// Blocks never move, so the source may itself lie in the text space while the new block is taken.
Text copy_of(const uint8_t* bytes, int16_t length) {
  uint8_t* out;
  Text t = Text::make(length, &out);
  copy_bytes(out, bytes, static_cast<uint32_t>(length));
  return t;
}

uint8_t upper_byte(uint8_t b) {
  return (b >= 'a' && b <= 'z') ? static_cast<uint8_t>(b - 0x20) : b;
}

}  // namespace

bool operator==(const Text& a, const Text& b) {
  if (a.length() != b.length()) return false;
  for (int16_t i = 0; i < a.length(); ++i) {
    if (a.bytes()[i] != b.bytes()[i]) return false;
  }
  return true;
}

// Orders by unsigned byte value, not by any alphabet; when one text begins the other, the shorter
// comes first, as "AB" before "ABC".
int compare(const Text& a, const Text& b) {
  int16_t n = a.length() < b.length() ? a.length() : b.length();
  for (int16_t i = 0; i < n; ++i) {
    uint8_t x = a.bytes()[i];
    uint8_t y = b.bytes()[i];
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.length() == b.length()) return 0;
  return a.length() < b.length() ? -1 : 1;
}

namespace {

// The command tail as the program segment prefix keeps it, blanks at
// the start skipped, up to the first CR or NUL; upper-cased on request.
Text tail_from_dos(bool upper) {
  uint8_t area[command_tail_capacity];
  uint16_t stored = dos().command_tail(area, command_tail_capacity);
  if (stored > command_tail_capacity) stored = command_tail_capacity;
  uint16_t start = 0;
  while (start < stored && area[start] == ' ') ++start;
  uint16_t end = start;
  while (end < stored && area[end] != '\r' && area[end] != 0) ++end;
  uint8_t* out;
  Text t = Text::make(static_cast<int16_t>(end - start), &out);
  for (uint16_t i = start; i < end; ++i) {
    out[i - start] = upper ? upper_byte(area[i]) : area[i];
  }
  return t;
}

}  // namespace

Text command_tail() {
  return tail_from_dos(true);
}

Text command_tail_as_typed() {
  return tail_from_dos(false);
}

Text upper_case(const Text& s) {
  uint8_t* out;
  Text t = Text::make(s.length(), &out);
  for (int16_t i = 0; i < s.length(); ++i) out[i] = upper_byte(s.bytes()[i]);
  return t;
}

void raise_negative_count() {
  raise_error(error::illegal_function_call);
}

Text left_part(const Text& s, int16_t n) {
  Text view = left_view(s, n);
  return copy_of(view.bytes(), view.length());
}

Text right_part(const Text& s, int16_t n) {
  if (n < 0) raise_error(error::illegal_function_call);
  if (n > s.length()) n = s.length();
  return copy_of(s.bytes() + (s.length() - n), n);
}

// Positions count from 1. For "ABCDE", position 4 and n = 9, two bytes are available and "DE"
// results; position 6 or beyond gives an empty text.
Text middle_part(const Text& s, int16_t position, int16_t n) {
  if (n < 0 || position < 1) raise_error(error::illegal_function_call);
  if (position == 1) return left_part(s, n);
  int16_t available = static_cast<int16_t>(s.length() - (position - 1));
  if (available <= 0) return Text();
  if (n > available) n = available;
  return copy_of(s.bytes() + (position - 1), n);
}

Text concatenate(const Text& a, const Text& b) {
  // Added in 32 bits and checked before narrowing, since two int16_t lengths can exceed that type
  // together.
  int32_t total = static_cast<int32_t>(a.length()) + b.length();
  if (total > max_text_length) raise_error(error::illegal_function_call);
  uint8_t* out;
  Text t = Text::make(static_cast<int16_t>(total), &out);
  copy_bytes(out, a.bytes(), static_cast<uint32_t>(a.length()));
  copy_bytes(out + a.length(), b.bytes(), static_cast<uint32_t>(b.length()));
  return t;
}

Text byte_from_code(int16_t code) {
  if (code < 0 || code > 255) raise_error(error::illegal_function_call);
  uint8_t byte = static_cast<uint8_t>(code);
  return copy_of(&byte, 1);
}

Text repeated_byte(int16_t n, uint8_t byte) {
  if (n < 0) raise_error(error::illegal_function_call);
  uint8_t* out;
  Text t = Text::make(n, &out);
  fill_bytes(out, byte, static_cast<uint32_t>(n));
  return t;
}

// ---------------------------------------------------------------------------
// TextGatherer

TextGatherer::TextGatherer() {
  // Hold the largest unused block for as long as the gathering takes.
  uint32_t best = no_block;
  uint32_t best_previous = no_block;
  uint32_t previous = no_block;
  for (uint32_t b = space.first_unused; b != no_block; previous = b, b = next_unused_of(b)) {
    if (best == no_block || block_size(b) > block_size(best)) {
      best = b;
      best_previous = previous;
    }
  }
  if (best == no_block) return;
  capacity_ = block_size(best) - header_size;
  // Asking for the full size prevents a split. Until finish or the destructor, other texts must
  // fit into the remaining unused blocks.
  take_from(best_previous, best, block_size(best));
  block_ = space.base + best + header_size;
}

TextGatherer::~TextGatherer() {
  if (block_ != nullptr) release_bytes(block_);
}

void TextGatherer::add(uint8_t byte) {
  if (static_cast<uint32_t>(length_) >= capacity_) raise_error(error::out_of_string_space);
  block_[length_] = byte;
  ++length_;
}

Text TextGatherer::finish() {
  Text t;
  if (block_ == nullptr) return t;
  if (length_ == 0) {
    release_bytes(block_);
  } else {
    shrink_block(block_, static_cast<uint32_t>(length_));
    t.bytes_ = block_;
    t.length_ = length_;
    t.kind_ = Text::Kind::owned;
  }
  // The block now belongs to the text or is already back in the list; clearing the pointer keeps
  // the destructor from giving it back again. With capacity zero, a later add raises the error.
  block_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  return t;
}

}  // namespace dvx
