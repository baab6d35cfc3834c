// Text values: 0 to 32767 bytes of any value, with value semantics, living in
// the bounded text space. An operation that needs room for a non-empty result
// and finds none raises error 14 and leaves its operands as they were.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "text_space.hpp"

namespace dvx {

inline constexpr int16_t max_text_length = 32767;

// Values are made and dropped once or twice per record of a run, so what
// takes no text space (a view, a move, dropping a view) is inline.
class Text {
 public:
  Text() = default;
  Text(const Text& other);
  Text(Text&& other) { take(other); }
  Text& operator=(const Text& other);
  Text& operator=(Text&& other);
  ~Text() {
    if (kind_ == Kind::owned) give_back();
  }

  // One of the tool's fixed texts, NUL-terminated. Takes no text space.
  static Text constant(const char* bytes);
  // A value over bytes it borrows: they must stay in place, unchanged, for
  // as long as the value is used (a view of a record field until the next
  // read of the record, a part of another value while that lives). Takes
  // no text space; a copy of it owns its bytes.
  static Text borrowed(const uint8_t* bytes, int16_t length) {
    Text t;
    if (length > 0) {
      t.bytes_ = bytes;
      t.length_ = length;
      t.kind_ = Kind::borrowed;
    }
    return t;
  }

  int16_t length() const { return length_; }
  bool empty() const { return length_ == 0; }
  const uint8_t* bytes() const { return bytes_; }
  // Byte at a 1-based position within the value.
  uint8_t at(int16_t position) const { return bytes_[position - 1]; }

  // A value of `length` fresh bytes in the text space, for the runtime's own
  // operations to fill in. Raises error 14 when there is no room.
  static Text make(int16_t length, uint8_t** bytes);

 private:
  friend class TextGatherer;
  enum class Kind : uint8_t { empty, owned, borrowed };
  void release();
  // Returns owned bytes to the text space.
  void give_back();
  void take(Text& other) {
    bytes_ = other.bytes_;
    length_ = other.length_;
    kind_ = other.kind_;
    other.bytes_ = nullptr;
    other.length_ = 0;
    other.kind_ = Kind::empty;
  }

  const uint8_t* bytes_ = nullptr;
  int16_t length_ = 0;
  Kind kind_ = Kind::empty;
};

// The same length and the same bytes.
bool operator==(const Text& a, const Text& b);

Text upper_case(const Text& s);
Text left_part(const Text& s, int16_t n);
Text right_part(const Text& s, int16_t n);
Text concatenate(const Text& a, const Text& b);
Text repeated_byte(int16_t n, uint8_t byte);

// Gathers bytes of unknown count (a line of a file) straight into the text
// space: it holds the largest unused block while it fills and gives back the
// rest when it is done. Error 14 when a byte finds no room.
class TextGatherer {
 public:
  TextGatherer();
  ~TextGatherer();
  TextGatherer(const TextGatherer&) = delete;
  TextGatherer& operator=(const TextGatherer&) = delete;

  int16_t length() const { return length_; }
  void add(uint8_t byte);
  // The gathered bytes as a value; the gatherer is empty afterwards.
  Text finish();

 private:
  uint8_t* block_ = nullptr;
  uint32_t capacity_ = 0;
  int16_t length_ = 0;
};

}  // namespace dvx
