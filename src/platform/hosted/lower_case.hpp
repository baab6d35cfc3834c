// The one lower-case fold of the platforms: the tool's names are lower case
// where a file system keeps letter case, and a locale's name is read in any
// case. ASCII letters only, as DOS folds them (the other way round).
#pragma once

#include <string>

namespace dvx {

inline char lower_case_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
}

inline std::string lower_case(std::string s) {
  for (char& c : s) c = lower_case_ascii(c);
  return s;
}

}  // namespace dvx
