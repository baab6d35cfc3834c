#include "number_form.hpp"

#include "bytes.hpp"

namespace dvx {

namespace {

// The exact decimal expansion of a binary32 value, as a big number in base
// 10000 built from the mantissa and powers of 2 or 5: no division wider than
// 32 bits and no floating-point arithmetic, so every build prints alike.

constexpr int limb_count = 32;  // 128 decimal digits: enough for 2^128 and m * 5^149
constexpr uint32_t limb_base = 10000;

struct Decimal {
  char digits[limb_count * 4];
  int length;  // significant digits
  int power;   // power of ten of the last digit
};

void multiply(uint16_t* limbs, int& used, uint32_t factor) {
  uint32_t carry = 0;
  for (int i = 0; i < used; ++i) {
    uint32_t v = limbs[i] * factor + carry;
    limbs[i] = static_cast<uint16_t>(v % limb_base);
    carry = v / limb_base;
  }
  while (carry != 0) {
    limbs[used++] = static_cast<uint16_t>(carry % limb_base);
    carry /= limb_base;
  }
}

// Exact digits of mantissa * 2^exponent.
Decimal expand(uint32_t mantissa, int exponent) {
  while ((mantissa & 1u) == 0) {
    mantissa >>= 1;
    ++exponent;
  }
  uint16_t limbs[limb_count] = {};
  int used = 0;
  while (mantissa != 0) {
    limbs[used++] = static_cast<uint16_t>(mantissa % limb_base);
    mantissa /= limb_base;
  }
  Decimal d{};
  if (exponent >= 0) {
    for (int i = 0; i < exponent; ++i) multiply(limbs, used, 2);
    d.power = 0;
  } else {
    for (int i = 0; i < -exponent; ++i) multiply(limbs, used, 5);  // m * 5^k / 10^k
    d.power = exponent;
  }
  bool leading = true;
  for (int i = used - 1; i >= 0; --i) {
    uint32_t v = limbs[i];
    char group[4] = {static_cast<char>('0' + v / 1000), static_cast<char>('0' + v / 100 % 10),
                     static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
    for (char g : group) {
      if (leading && g == '0') continue;
      leading = false;
      d.digits[d.length++] = g;
    }
  }
  return d;
}

// Keeps the first `keep` digits, adding one to the last kept digit when the
// first dropped one is 5 or more; nines carry as far as needed.
void round_to(Decimal& d, int keep) {
  if (d.length <= keep) return;
  bool up = d.digits[keep] >= '5';
  d.power += d.length - keep;
  d.length = keep;
  if (!up) return;
  int i = keep - 1;
  while (i >= 0 && d.digits[i] == '9') {
    d.digits[i] = '0';
    --i;
  }
  if (i >= 0) {
    ++d.digits[i];
    return;
  }
  d.digits[0] = '1';  // all nines: one digit more, the rest zeros
  d.power += d.length;
  d.length = 1;
}

void drop_trailing_zeros(Decimal& d) {
  while (d.length > 1 && d.digits[d.length - 1] == '0') {
    --d.length;
    ++d.power;
  }
}

int two_or_more_digits(int value, char* out) {
  int n = 0;
  if (value >= 100) out[n++] = static_cast<char>('0' + value / 100);
  out[n++] = static_cast<char>('0' + value / 10 % 10);
  out[n++] = static_cast<char>('0' + value % 10);
  return n;
}

int body_of(const Decimal& d, char* out) {
  int n = d.length;
  int x = d.power;
  int k = 0;
  if (x >= -7 && n + x <= 7) {
    int p = n + x;
    if (p <= 0) {
      out[k++] = '.';
      for (int i = 0; i < -p; ++i) out[k++] = '0';
      for (int i = 0; i < n; ++i) out[k++] = d.digits[i];
    } else if (x >= 0) {
      for (int i = 0; i < n; ++i) out[k++] = d.digits[i];
      for (int i = 0; i < x; ++i) out[k++] = '0';
    } else {
      for (int i = 0; i < p; ++i) out[k++] = d.digits[i];
      out[k++] = '.';
      for (int i = p; i < n; ++i) out[k++] = d.digits[i];
    }
    return k;
  }
  out[k++] = d.digits[0];
  if (n > 1) {
    out[k++] = '.';
    for (int i = 1; i < n; ++i) out[k++] = d.digits[i];
  }
  int e = x + n - 1;
  out[k++] = 'E';
  out[k++] = e < 0 ? '-' : '+';
  k += two_or_more_digits(e < 0 ? -e : e, out + k);
  return k;
}

}  // namespace

int format_number(Number value, char* out) {
  uint32_t bits = bits_of(value);
  uint32_t biased = (bits >> 23) & 0xFF;
  uint32_t mantissa = bits & 0x7FFFFF;
  bool zero = biased == 0 && mantissa == 0;
  out[0] = ((bits >> 31) != 0 && !zero) ? '-' : ' ';
  if (zero) {
    out[1] = '0';
    return 2;
  }
  if (biased == 0xFF) {
    // The tool's numbers are finite; show the rest plainly all the same.
    const char* word = mantissa == 0 ? "INF" : "NAN";
    for (int i = 0; i < 3; ++i) out[1 + i] = word[i];
    return 4;
  }
  int exponent = biased == 0 ? -149 : static_cast<int>(biased) - 150;
  if (biased != 0) mantissa |= 0x800000;
  Decimal d = expand(mantissa, exponent);
  round_to(d, 16);
  round_to(d, 7);
  drop_trailing_zeros(d);
  return 1 + body_of(d, out + 1);
}

}  // namespace dvx
