// Call-sign trimming: the cut at the first "." or NUL byte, unless that byte
// comes first, held against the rule spelled out position by position, over
// every value of up to seven bytes made of the bytes that matter to it.
#include "run/call_sign.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_dos.hpp"

namespace dvx::test {
namespace {

// The rule as the algorithm states it: look at positions 1 to L; at the
// first stop byte at position k, the cut is k - 1; a cut above 0 keeps that
// many bytes, anything else keeps the value.
std::string by_the_rule(const std::string& value) {
  size_t cut = 0;
  for (size_t k = 1; k <= value.size(); ++k) {
    char b = value[k - 1];
    if (b == '.' || b == '\0') {
      cut = k - 1;
      break;
    }
  }
  return cut > 0 ? value.substr(0, cut) : value;
}

// Stop bytes, bytes next to them in value or in bits, and plain letters.
constexpr char alphabet[] = {'.', '\0', 'Q', '\xAE', '\x80', '\xFF', '/'};
constexpr int letters = sizeof alphabet;

TEST(CallSign, EveryShortValueIsCutAsTheRuleSays) {
  FakeDos dos;
  RunResult r = run_services(dos, [&] {
    for (int length = 0; length <= 7; ++length) {
      int count = 1;
      for (int i = 0; i < length; ++i) count *= letters;
      for (int n = 0; n < count; ++n) {
        std::string value;
        for (int i = 0, rest = n; i < length; ++i, rest /= letters)
          value += alphabet[rest % letters];
        const std::string expected = by_the_rule(value);
        const Text view = Text::borrowed(reinterpret_cast<const uint8_t*>(value.data()),
                                         static_cast<int16_t>(value.size()));
        ASSERT_EQ(call_sign_length(view), static_cast<int16_t>(expected.size())) << value;
        Text in_place = text(value);
        trim_call_sign(in_place);
        ASSERT_EQ(str(in_place), expected) << value;
      }
    }
  });
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace dvx::test
