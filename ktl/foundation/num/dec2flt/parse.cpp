/*
 * Splits the text of an unsigned decimal into an integer mantissa and a power of ten, and
 * recognises the words for infinity and NaN. parse_number folds the digits on both sides of the
 * dot into one mantissa and then adds the written exponent, so 12.5e3 becomes 125 and 2. If more
 * than 19 significant digits turn up, that mantissa may have wrapped, so it is rebuilt from the
 * first 19 and many_digits is set.
 */
#include "ktl/foundation/num/dec2flt/parse.hpp"

#include "ktl/foundation/num/dec2flt/common.hpp"

namespace ktl::num::dec2flt {

namespace {

constexpr u64 MIN_19DIGIT_INT = 100'0000'0000'0000'0000;  // 10^18

// The u8 subtraction wraps, so characters below '0' become large and one compare covers both ends.
inline bool is_digit(u8 c) { return static_cast<u8>(c - '0') < 10; }

// Accumulates digits into *x (wrapping); returns the new position.
inline const u8* parse_digits(const u8* p, const u8* end, u64* x) {
  u64 v = *x;
  while (end - p >= 8) {
    u64 w = read_u64le(p);
    if (!is_8digits(w)) break;
    v = v * 100000000 + parse_8digits(w);
    p += 8;
  }
  while (p < end && is_digit(*p)) {
    v = v * 10 + (*p - '0');
    ++p;
  }
  *x = v;
  return p;
}

}  // namespace

bool parse_number(const u8* s, usize len, Number* out) {
  const u8* p = s;
  const u8* end = s + len;
  u64 mantissa = 0;

  const u8* start = p;
  p = parse_digits(p, end, &mantissa);
  i64 n_digits = p - start;
  const u8* int_end = p;

  i64 exponent = 0;
  const u8* frac_start = nullptr;
  const u8* frac_end = nullptr;
  if (p < end && *p == '.') {
    ++p;
    frac_start = p;
    p = parse_digits(p, end, &mantissa);
    frac_end = p;
    i64 n_after_dot = p - frac_start;
    exponent = -n_after_dot;
    n_digits += n_after_dot;
  }
  // Rejects "" and a lone dot, while "5." and ".5" pass.
  if (n_digits == 0) return false;

  i64 exp_number = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool neg_exp = false;
    if (p < end && (*p == '-' || *p == '+')) {
      neg_exp = *p == '-';
      ++p;
    }
    if (p == end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p)) {
      // Growth stops at 0x10000 or above, which prevents overflow, but the remaining digits are
      // still consumed so that p can reach the end.
      if (exp_number < 0x10000) exp_number = 10 * exp_number + (*p - '0');
      ++p;
    }
    if (neg_exp) exp_number = -exp_number;
    exponent += exp_number;
  }
  if (p != end) return false;

  bool many_digits = false;
  if (n_digits > 19) {
    // Leading zeros (and the dot) do not count.
    const u8* q = start;
    while (q < end && (*q == '0' || *q == '.')) {
      if (*q == '0') --n_digits;
      ++q;
    }
    if (n_digits > 19) {
      many_digits = true;
      mantissa = 0;
      const u8* r = start;
      while (mantissa < MIN_19DIGIT_INT && r < int_end) {
        mantissa = mantissa * 10 + (*r - '0');
        ++r;
      }
      if (mantissa >= MIN_19DIGIT_INT) {
        // Each integer digit left unread is worth a factor of ten.
        exponent = (int_end - r) + exp_number;
      } else {
        // Reached only if the integer part had too few significant digits, so a dot was seen and
        // frac_start is not null.
        r = frac_start;
        while (mantissa < MIN_19DIGIT_INT && r < frac_end) {
          mantissa = mantissa * 10 + (*r - '0');
          ++r;
        }
        exponent = -(r - frac_start) + exp_number;
      }
    }
  }
  *out = Number{exponent, mantissa, false, many_digits};
  return true;
}

int parse_inf_nan(const u8* s, usize len) {
  if (len != 3 && len != 8) return 0;
  u8 up[8];
  // Clearing bit 0x20 turns lower-case ASCII letters into upper case.
  for (usize i = 0; i < len; ++i) up[i] = s[i] & ~u8(0x20);
  if (len == 3) {
    if (up[0] == 'I' && up[1] == 'N' && up[2] == 'F') return 1;
    if (up[0] == 'N' && up[1] == 'A' && up[2] == 'N') return 2;
    return 0;
  }
  return std::memcmp(up, "INFINITY", 8) == 0 ? 1 : 0;
}

}  // namespace ktl::num::dec2flt
