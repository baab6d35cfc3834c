/*
 * Turns code page 437 bytes into Unicode or ASCII for output, and tells from locale settings
 * whether UTF-8 is in use. The UTF-8 and UTF-16 forms send each byte through screen_character,
 * which draws on two tables, and differ in how they encode the result. The ASCII forms share
 * ascii_form, whose flag settles the control bytes. Nothing here keeps state between calls.
 */
#include "code_page.hpp"

#include "lower_case.hpp"

namespace dvx {

namespace {

// What a DOS screen shows for 0x00 to 0x1F.
constexpr char16_t low_pictures[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};

// Bytes 0x80 to 0xFF of code page 437.
constexpr char16_t high_characters[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Both screen_character and ascii_form let these bytes through unchanged, so a byte added here
// reaches the terminal raw from either.
bool acts_on_the_screen(uint8_t byte) {
  return byte == 0x07 || byte == 0x08 || byte == '\t' || byte == '\n' || byte == '\r';
}

// Three bytes are enough because both tables stay below the surrogate range, so each char16_t is a
// whole character. 0x81 maps to U+00FC and gives C3 BC; 0xC4 maps to U+2500 and gives E2 94 80.
void append_utf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Compares the whole name once hyphens are dropped, so "UTF-8" passes as "utf8" while "UTF-16"
// becomes "utf16" and fails.
bool is_utf8_code_set(const std::string& set) {
  std::string s;
  for (char c : set) {
    if (c != '-') s.push_back(lower_case_ascii(c));
  }
  return s == "utf8";
}

}  // namespace

char16_t screen_character(uint8_t byte) {
  if (byte >= 0x80) return high_characters[byte - 0x80];
  if (byte == 0x7F) return 0x2302;
  if (byte < 0x20 && !acts_on_the_screen(byte)) return low_pictures[byte];
  return byte;
}

std::string screen_utf8(const uint8_t* bytes, size_t count) {
  std::string out;
  // The extra quarter is an estimate, not a bound: a line-drawing character takes three bytes, and
  // the string then grows by itself.
  out.reserve(count + count / 4);
  for (size_t i = 0; i < count; ++i) append_utf8(out, screen_character(bytes[i]));
  return out;
}

std::u16string screen_utf16(const uint8_t* bytes, size_t count) {
  std::u16string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(screen_character(bytes[i]));
  return out;
}

namespace {

std::string ascii_form(const uint8_t* bytes, size_t count, bool for_the_screen) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    // Has to come before the switch, whose default would turn BEL, BS and NUL into "?".
    if (for_the_screen && (acts_on_the_screen(b) || b == 0x00)) {
      out.push_back(b == 0x00 ? ' ' : static_cast<char>(b));
      continue;
    }
    switch (b) {
      case 0x84:
        out += "ae";
        break;
      case 0x94:
        out += "oe";
        break;
      case 0x81:
        out += "ue";
        break;
      case 0x8E:
        out += "Ae";
        break;
      case 0x99:
        out += "Oe";
        break;
      case 0x9A:
        out += "Ue";
        break;
      case 0xE1:
        out += "ss";
        break;
      default:
        // TAB, LF and CR matter here for plain_ascii alone, as the screen form has copied them
        // above.
        bool plain = (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r';
        out.push_back(plain ? static_cast<char>(b) : '?');
    }
  }
  return out;
}

}  // namespace

std::string plain_ascii(const uint8_t* bytes, size_t count) {
  return ascii_form(bytes, count, false);
}

std::string screen_ascii(const uint8_t* bytes, size_t count) {
  return ascii_form(bytes, count, true);
}

bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* name = nullptr;
  // An empty value counts as unset, but the first non-empty one decides alone: LC_ALL=C with
  // LANG=de_DE.UTF-8 gives false.
  for (const char* candidate : {lc_all, lc_ctype, lang}) {
    if (candidate != nullptr && *candidate != 0) {
      name = candidate;
      break;
    }
  }
  if (name == nullptr) return false;
  std::string locale = name;
  size_t dot = locale.find('.');
  if (dot == std::string::npos) return false;
  std::string set = locale.substr(dot + 1);
  // With "de_DE.UTF-8@euro" the set is "UTF-8@euro" here and "UTF-8" after the cut.
  size_t modifier = set.find('@');
  if (modifier != std::string::npos) set.resize(modifier);
  return is_utf8_code_set(set);
}

}  // namespace dvx
