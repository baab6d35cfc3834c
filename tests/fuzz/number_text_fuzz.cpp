// The printed form of a number over any binary32 bit pattern (the first four
// bytes of the input, little-endian), against a second way to the same
// text: the C library's exact decimal expansion of the value, rounded at the
// sixteenth and then at the seventh significant digit (a first dropped digit
// of 5 or more rounds up), trailing zeros dropped. Besides being that text,
// the form must keep its own rules: a sign position, at most seven
// significant digits, the fixed form exactly when x >= -7 and n + x <= 7, the
// exponent form as d.ddddddE+NN or E-NN, no zero before the point and none
// at the end of the digits; and it must read back as the value rounded to
// seven digits, which is the value itself when it has no more.
#include <stddef.h>
#include <stdint.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rt/print.hpp"

namespace dvx::test {
namespace {

struct Digits {
  std::string d;  // significant digits, no leading zero
  int x = 0;      // power of ten of the last digit
};

// Keeps `keep` digits; the first dropped digit decides.
void round_digits(Digits& v, size_t keep) {
  if (v.d.size() <= keep) return;
  bool up = v.d[keep] >= '5';
  v.x += static_cast<int>(v.d.size() - keep);
  v.d.resize(keep);
  if (!up) return;
  size_t i = keep;
  while (i > 0 && v.d[i - 1] == '9') v.d[--i] = '0';
  if (i == 0) {
    v.d.insert(v.d.begin(), '1');
    v.d.pop_back();
    ++v.x;
  } else {
    ++v.d[i - 1];
  }
}

// The exact digits of a finite, non-zero magnitude. glibc prints every
// digit of a double exactly, and a binary32 value has fewer than 120.
Digits exact_digits(float magnitude) {
  char buffer[200];
  std::snprintf(buffer, sizeof buffer, "%.150e", static_cast<double>(magnitude));
  std::string s(buffer);
  size_t e = s.find('e');
  Digits v;
  v.d = s.substr(0, 1) + s.substr(2, e - 2);
  int exponent = std::atoi(s.c_str() + e + 1);
  v.x = exponent - static_cast<int>(v.d.size() - 1);
  while (v.d.size() > 1 && v.d.back() == '0') {
    v.d.pop_back();
    ++v.x;
  }
  return v;
}

std::string expected_text(float value, uint32_t bits) {
  const bool negative = (bits >> 31) != 0;
  if (std::isnan(value)) return std::string(negative ? "-" : " ") + "NAN";
  if (std::isinf(value)) return std::string(negative ? "-" : " ") + "INF";
  if (value == 0) return " 0";
  Digits v = exact_digits(std::fabs(value));
  round_digits(v, 16);
  round_digits(v, 7);
  while (v.d.size() > 1 && v.d.back() == '0') {
    v.d.pop_back();
    ++v.x;
  }
  const int n = static_cast<int>(v.d.size());
  std::string body;
  if (v.x >= -7 && n + v.x <= 7) {
    const int p = n + v.x;
    if (p <= 0) {
      body = "." + std::string(static_cast<size_t>(-p), '0') + v.d;
    } else if (v.x >= 0) {
      body = v.d + std::string(static_cast<size_t>(v.x), '0');
    } else {
      body = v.d.substr(0, static_cast<size_t>(p)) + "." + v.d.substr(static_cast<size_t>(p));
    }
  } else {
    const int e = v.x + n - 1;
    char exponent[8];
    std::snprintf(exponent, sizeof exponent, "E%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);
    body = v.d.substr(0, 1) + (n > 1 ? "." + v.d.substr(1) : "") + exponent;
  }
  return (negative ? "-" : " ") + body;
}

[[noreturn]] void stop(uint32_t bits, const std::string& got, const std::string& want,
                       const char* what) {
  std::fprintf(stderr, "number_text_fuzz: %08x: \"%s\", expected \"%s\": %s\n", bits, got.c_str(),
               want.c_str(), what);
  std::abort();
}

// The rules of the form, checked on the text itself.
const char* form_problem(const std::string& t, uint32_t bits, float value) {
  if (t.empty() || (t[0] != ' ' && t[0] != '-')) return "no sign position";
  if ((t[0] == '-') != ((bits >> 31) != 0 && value != 0)) return "the wrong sign";
  std::string body = t.substr(1);
  if (!std::isfinite(value)) return nullptr;
  if (value == 0) return body == "0" ? nullptr : "zero is not 0";
  size_t e = body.find('E');
  std::string mantissa = body.substr(0, e);
  std::string digits;
  int point = -1;
  for (size_t i = 0; i < mantissa.size(); ++i) {
    if (mantissa[i] == '.') {
      if (point >= 0) return "two points";
      point = static_cast<int>(i);
    } else if (mantissa[i] >= '0' && mantissa[i] <= '9') {
      digits += mantissa[i];
    } else {
      return "a byte that is no digit";
    }
  }
  if (digits.empty()) return "no digits";
  if (mantissa[0] == '0') return "a zero before the point or at the start";
  size_t first = digits.find_first_not_of('0');
  size_t last = digits.find_last_not_of('0');
  if (first == std::string::npos) return "only zeros";
  if (last - first + 1 > 7) return "more than seven significant digits";
  if (e == std::string::npos) {
    // fixed form: whole numbers end in zeros only before a missing point
    if (point >= 0 && mantissa.back() == '0') return "a trailing zero after the point";
    if (point == static_cast<int>(mantissa.size()) - 1) return "a point at the end";
    int n = static_cast<int>(last - first + 1);
    int x = point < 0 ? static_cast<int>(digits.size() - 1 - last)
                      : -static_cast<int>(mantissa.size() - 1 - static_cast<size_t>(point));
    if (!(x >= -7 && n + x <= 7)) return "fixed form outside its range";
    return nullptr;
  }
  std::string exponent = body.substr(e + 1);
  if (exponent.size() != 3 || (exponent[0] != '+' && exponent[0] != '-') ||
      exponent.find_first_not_of("0123456789", 1) != std::string::npos) {
    return "the exponent is not E+NN or E-NN";
  }
  if (point >= 0 && point != 1) return "the exponent form has one digit before the point";
  if (mantissa.back() == '0' || mantissa.back() == '.') return "a trailing zero or point";
  int n = static_cast<int>(digits.size());
  int big_e = std::atoi(exponent.c_str());
  int x = big_e - (n - 1);
  if (x >= -7 && n + x <= 7) return "exponent form inside the range of the fixed form";
  return nullptr;
}

}  // namespace
}  // namespace dvx::test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dvx;
  using namespace dvx::test;
  uint32_t bits = 0;
  for (size_t i = 0; i < 4 && i < size; ++i) bits |= static_cast<uint32_t>(data[i]) << (8 * i);
  float value;
  std::memcpy(&value, &bits, sizeof value);

  char formatted[max_number_text];
  const int n = format_number(value, formatted);
  if (n < 2 || n > max_number_text) stop(bits, "", "", "a length out of range");
  const std::string got(formatted, static_cast<size_t>(n));
  const std::string want = expected_text(value, bits);
  if (got != want) stop(bits, got, want, "another text");
  if (const char* problem = form_problem(got, bits, value)) stop(bits, got, want, problem);

  if (std::isfinite(value)) {
    // read back: the value rounded to seven digits, exactly the value when
    // its exact expansion has no more
    const double back = std::strtod(got.c_str() + 1, nullptr) * (got[0] == '-' ? -1 : 1);
    Digits v = exact_digits(std::fabs(value));
    if (value != 0 && v.d.size() <= 7 && back != static_cast<double>(value)) {
      stop(bits, got, want, "a value of seven digits does not read back as itself");
    }
    if (value != 0 && std::fabs(back - value) > std::fabs(static_cast<double>(value)) * 5.1e-7) {
      stop(bits, got, want, "reads back further than seven digits allow");
    }
  }

  return 0;
}
