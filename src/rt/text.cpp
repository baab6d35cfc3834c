/*
 * Builds and hands over text values on top of the text space. An operation gets its result from
 * Text::make, which takes a block and lends out a writable pointer; it fills in the bytes and
 * returns the value as their owner. A move empties its source, so an owned block has one holder
 * and goes back once. TextGatherer works the other way round: it takes its block before the length
 * is known, and finish() cuts it down.
 */
#include "text.hpp"

#include "bytes.hpp"
#include "errors.hpp"
#include "services.hpp"
#include "text_space.hpp"

namespace dvx {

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
  release();
  take(copy);
  return *this;
}

Text& Text::operator=(Text&& other) {
  // Without this test a value moved onto itself would give back its bytes and end up empty.
  if (this != &other) {
    release();
    take(other);
  }
  return *this;
}

void Text::release() {
  if (kind_ == Kind::owned) give_back();
  bytes_ = nullptr;
  length_ = 0;
  kind_ = Kind::empty;
}

void Text::give_back() {
  text_space::give_back(bytes_);
}

Text Text::constant(const char* bytes) {
  return borrowed(reinterpret_cast<const uint8_t*>(bytes),
                  static_cast<int16_t>(c_string_length(bytes)));
}

Text Text::make(int16_t length, uint8_t** bytes) {
  Text t;
  *bytes = nullptr;
  // A length of 0 takes no block and leaves *bytes null; the operations then copy or fill 0 bytes
  // there.
  if (length <= 0) return t;
  uint8_t* p = text_space::take(static_cast<uint32_t>(length));
  t.bytes_ = p;
  t.length_ = length;
  t.kind_ = Kind::owned;
  *bytes = p;
  return t;
}

// ---------------------------------------------------------------------------
// Operations

namespace {

Text copy_of(const uint8_t* bytes, int16_t length) {
  uint8_t* out;
  Text t = Text::make(length, &out);
  copy_bytes(out, bytes, static_cast<uint32_t>(length));
  return t;
}

}  // namespace

bool operator==(const Text& a, const Text& b) {
  if (a.length() != b.length()) return false;
  for (int16_t i = 0; i < a.length(); ++i) {
    if (a.bytes()[i] != b.bytes()[i]) return false;
  }
  return true;
}

Text upper_case(const Text& s) {
  uint8_t* out;
  Text t = Text::make(s.length(), &out);
  for (int16_t i = 0; i < s.length(); ++i) out[i] = upper_case_byte(s.bytes()[i]);
  return t;
}

Text left_part(const Text& s, int16_t n) {
  if (n < 0) raise_error(error::illegal_function_call);
  if (n > s.length()) n = s.length();
  return copy_of(s.bytes(), n);
}

Text right_part(const Text& s, int16_t n) {
  if (n < 0) raise_error(error::illegal_function_call);
  if (n > s.length()) n = s.length();
  // With BOXADDRESS=Q1BOX, 16 bytes long, and n = 5 the copy starts at offset 11 and gives Q1BOX.
  return copy_of(s.bytes() + (s.length() - n), n);
}

Text concatenate(const Text& a, const Text& b) {
  // Added in 32 bits: 20000 + 20000 is 40000, which int16_t cannot hold, so the limit is tested
  // before narrowing.
  int32_t total = static_cast<int32_t>(a.length()) + b.length();
  if (total > max_text_length) raise_error(error::illegal_function_call);
  uint8_t* out;
  Text t = Text::make(static_cast<int16_t>(total), &out);
  copy_bytes(out, a.bytes(), static_cast<uint32_t>(a.length()));
  copy_bytes(out + a.length(), b.bytes(), static_cast<uint32_t>(b.length()));
  return t;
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
  block_ = text_space::take_largest(capacity_);
}

TextGatherer::~TextGatherer() {
  if (block_ != nullptr) text_space::give_back(block_);
}

void TextGatherer::add(uint8_t byte) {
  // Without a block capacity_ is 0, so the first byte raises the error before block_ is written
  // to.
  if (static_cast<uint32_t>(length_) >= capacity_) raise_error(error::out_of_string_space);
  block_[length_] = byte;
  ++length_;
}

Text TextGatherer::finish() {
  Text t;
  if (block_ == nullptr) return t;
  if (length_ == 0) {
    // An empty text owns nothing and would never return the block, so it goes back here.
    text_space::give_back(block_);
  } else {
    text_space::shrink(block_, static_cast<uint32_t>(length_));
    t.bytes_ = block_;
    t.length_ = length_;
    t.kind_ = Text::Kind::owned;
  }
  // The block now belongs to t or is back in the space; with block_ cleared the destructor does
  // not give it back again.
  block_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  return t;
}

}  // namespace dvx
