// Schubfach: the shortest digits from one 128-bit power of ten and three
// products, with no loop over digits. It declines (the caller then runs
// Grisu and Dragon) only for decoded values outside the f16/f32/f64 shapes
// and where a product lies too close to an integer for the rounded power
// of ten to tell which side it is on.
#pragma once
#include "ktl/foundation/num/flt2dec/flt2dec.hpp"
#include "ktl/foundation/num/tables.hpp"

namespace ktl::num::flt2dec::strategy::schubfach {

// floor(q log10 2), floor(q log10 2 + log10 3/4) and floor(p log2 10), exact
// over every exponent the decoded f16, f32 and f64 values have (the table
// generator checks them).
constexpr i32 flog10_pow2(i32 q) { return static_cast<i32>((i64(q) * 661971961083) >> 41); }
constexpr i32 flog10_three_quarters_pow2(i32 q) {
  return static_cast<i32>((i64(q) * 661971961083 - 274743187321) >> 41);
}
constexpr i32 flog2_pow10(i32 p) { return static_cast<i32>((i64(p) * 1741647) >> 19); }

// The shortest decimal d * 10^e inside the rounding interval, nearest to the
// value, a tie going up; d has no trailing zeros.
struct Decimal {
  u64 d;
  i32 e;
};
KTL_API bool shortest_decimal(const Decoded& v, Decimal* out);

// The same as digits in `buf` (>= 17 bytes), in the generators' form.
KTL_API bool format_shortest_opt(const Decoded& v, u8* buf, usize buf_len, Digits* out);

// Up to 17 ASCII digits held in registers: digit i (0 <= i < 16) is byte i
// of lo (i < 8) or hi, digit 16 is `last`.
struct DigitWords {
  u64 lo, hi;
  u8 last;
  usize len;
  i16 exp;  // as in Digits: the value is 0.d1..dn * 10^exp
};
// The shortest digits as DigitWords.
KTL_API bool format_shortest_words(const Decoded& v, DigitWords* out);

// The implementations, inline for callers that keep the digits in registers.
namespace detail {

struct Power {
  u64 hi, lo;
  // The table entry is exact: the products are too.
  bool exact;
  // 10^-k with 1 <= k <= 27: a product with a fraction is at least 5^-27
  // away from an integer, far more than the entry's error, so a product
  // within that error of an integer is that integer.
  bool near_is_integer;
};

// floor(cp * g / 2^128), or-ed with 1 when the true product (with the exact
// power instead of its rounded-up entry g) is not an integer. False when g's
// error leaves that undecided.
inline bool round_to_odd(const Power& g, u64 cp, u64* out) {
  const u128 lo = u128(g.lo) * cp;
  const u128 mid = u128(g.hi) * cp + (lo >> 64);
  const u64 integer = static_cast<u64>(mid >> 64);
  const u64 frac_hi = static_cast<u64>(mid);
  const u64 frac_lo = static_cast<u64>(lo);
  u64 inexact = (frac_hi | frac_lo) != 0;
  // g is at most one unit above the exact power, so the computed product is
  // at most cp units (of 2^-128) above the true one.
  if (!g.exact && frac_hi == 0 && frac_lo < cp) {
    if (!g.near_is_integer) return false;
    inexact = 0;
  }
  *out = integer | inexact;
  return true;
}

// Removes the trailing zeros of d > 0, counting them into e.
inline void strip_zeros(u64& d, i32& e) {
  if (d % 10 != 0) return;  // most values
  d /= 10;
  e += 1;
  while (d % 100000000 == 0) {
    d /= 100000000;
    e += 8;
  }
  if (d % 10000 == 0) {
    d /= 10000;
    e += 4;
  }
  if (d % 100 == 0) {
    d /= 100;
    e += 2;
  }
  if (d % 10 == 0) {
    d /= 10;
    e += 1;
  }
}

inline constexpr u64 POW10[20] = {1ull,
                           10ull,
                           100ull,
                           1000ull,
                           10000ull,
                           100000ull,
                           1000000ull,
                           10000000ull,
                           100000000ull,
                           1000000000ull,
                           10000000000ull,
                           100000000000ull,
                           1000000000000ull,
                           10000000000000ull,
                           100000000000000ull,
                           1000000000000000ull,
                           10000000000000000ull,
                           100000000000000000ull,
                           1000000000000000000ull,
                           10000000000000000000ull};

inline usize decimal_len(u64 d) {
  // floor(log10) from the bit length, corrected by one comparison.
  const u32 bits = 64 - static_cast<u32>(__builtin_clzll(d | 1));
  const u32 n = (bits * 1233) >> 12;
  return n + (d >= POW10[n]);
}

// The eight decimal digits of x < 10^8 as ASCII, the most significant in
// the lowest byte (x86-64 is little-endian): split into halves of four
// digits, then pairs, then digits, each step in all lanes at once.
__attribute__((always_inline)) inline u64 eight_digits(u32 x) {
  u64 v = (x / 10000) | (u64(x % 10000) << 32);
  // y / 100 for y < 10^4 is (y * 10486) >> 20; the lanes do not overlap.
  u64 q = ((v * 10486) >> 20) & 0x0000007F0000007Full;
  v = q | ((v - q * 100) << 16);
  // z / 10 for z < 100 is (z * 103) >> 10.
  q = ((v * 103) >> 10) & 0x000F000F000F000Full;
  v = q | ((v - q * 10) << 8);
  return v | 0x3030303030303030ull;
}

// The n (1..17) decimal digits of d as DigitWords text.
__attribute__((always_inline)) inline void digit_words(u64 d, usize n, DigitWords* out) {
  out->len = n;
  if (n <= 8) {
    out->lo = eight_digits(static_cast<u32>(d)) >> (8 * (8 - n));
    out->hi = 0;
    out->last = 0;
    return;
  }
  u64 hi = d / 100000000;
  const u64 lo = eight_digits(static_cast<u32>(d - hi * 100000000));
  if (n == 17) {
    const u64 top = hi / 100000000;
    const u64 mid = eight_digits(static_cast<u32>(hi - top * 100000000));
    out->lo = ('0' + top) | (mid << 8);
    out->hi = (mid >> 56) | (lo << 8);
    out->last = static_cast<u8>(lo >> 56);
    return;
  }
  // The n - 8 leading digits, then the last eight.
  const u64 head = eight_digits(static_cast<u32>(hi)) >> (8 * (16 - n));
  const unsigned shift = static_cast<unsigned>(8 * (n - 8));
  out->lo = shift == 64 ? head : head | (lo << shift);
  out->hi = shift == 64 ? lo : lo >> (64 - shift);
  out->last = 0;
}

__attribute__((always_inline)) inline bool shortest_decimal(const Decoded& v, Decimal* out) {
  // Back from the decoded form to c * 2^q: the decoder doubles the mantissa
  // (quadruples it for the asymmetric interval of a power of two).
  if (v.minus != 1) return false;
  u64 c;
  i32 q;
  bool asymmetric;
  if (v.plus == 1) {
    if (v.mant & 1) return false;
    c = v.mant >> 1;
    q = v.exp + 1;
    asymmetric = false;
  } else if (v.plus == 2) {
    if (v.mant & 3) return false;
    c = v.mant >> 2;
    q = v.exp + 2;
    asymmetric = true;
  } else {
    return false;
  }
  if (c == 0 || (c >> 53) != 0) return false;

  // An integer below 2^53 (c has at most 53 bits): the interval is at most
  // half a unit wide on each side, so the integer itself is the only
  // candidate with no fraction digit.
  if (q <= 0 && q > -64) {
    u64 m = c >> -q;
    if ((m << -q) == c) {
      i32 e = 0;
      strip_zeros(m, e);
      out->d = m;
      out->e = e;
      return true;
    }
  }

  // Everything scaled by 4: the value is cb, the bounds cbl and cbr.
  const u64 cb = c << 2;
  const u64 cbr = cb + 2;
  u64 cbl;
  i32 k;
  if (asymmetric) {
    cbl = cb - 1;
    k = flog10_three_quarters_pow2(q);
  } else {
    cbl = cb - 2;
    k = flog10_pow2(q);
  }
  const i32 p = -k;
  if (p < tables::POW10_CEIL_FIRST || p > tables::POW10_CEIL_LAST) return false;
  const u64* entry = tables::POW10_CEIL_128[p - tables::POW10_CEIL_FIRST];
  const Power g{entry[0], entry[1], p >= 0 && p <= 55, p < 0 && p >= -27};
  // cp * g / 2^128 is then cp * 2^q * 10^-k / 2^h.
  const i32 h = q + flog2_pow10(p) + 1;
  if (h < 1 || h > 4) return false;

  u64 vb, vbl, vbr;
  if (!round_to_odd(g, cb << h, &vb) || !round_to_odd(g, cbl << h, &vbl) ||
      !round_to_odd(g, cbr << h, &vbr))
    return false;
  const u64 excl = v.inclusive ? 0 : 1;

  // s <= the value / 10^k < s + 1.
  const u64 s = vb >> 2;
  // At most one multiple of 10^(k+1) fits: if one does, it is the shortest.
  const u64 sp10 = s / 10 * 10;
  const u64 tp10 = sp10 + 10;
  const bool up_in = vbl + excl <= sp10 << 2;
  const bool wp_in = (tp10 << 2) + excl <= vbr;
  u64 d;
  i32 e = k;
  if (up_in != wp_in) {
    d = up_in ? sp10 : tp10;
  } else {
    // At least one of s and s + 1 fits; with both, the nearer, and a tie
    // goes up (as Dragon's final rounding does).
    const u64 t = s + 1;
    const bool u_in = vbl + excl <= s << 2;
    const bool w_in = (t << 2) + excl <= vbr;
    if (u_in != w_in) d = u_in ? s : t;
    else d = vb < ((s + t) << 1) ? s : t;
  }
  strip_zeros(d, e);
  out->d = d;
  out->e = e;
  return true;
}

__attribute__((always_inline)) inline bool format_shortest_words(const Decoded& v, DigitWords* out) {
  Decimal r;
  if (!detail::shortest_decimal(v, &r)) return false;
  const usize n = decimal_len(r.d);
  digit_words(r.d, n, out);
  out->exp = static_cast<i16>(r.e + static_cast<i32>(n));
  return true;
}

}  // namespace detail

}  // namespace ktl::num::flt2dec::strategy::schubfach
