// Schubfach: the shortest digits from one 128-bit power of ten and three
// products, with no loop over digits. It declines (the caller then runs
// Grisu and Dragon) only for decoded values outside the f16/f32/f64 shapes
// and where a product lies too close to an integer for the rounded power
// of ten to tell which side it is on.
#pragma once
#include <emmintrin.h>

#include <bit>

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

// The inverse of an odd a modulo 2^64 (Newton's iteration doubles the
// correct low bits each step, from the 3 that a itself gets right).
constexpr u64 inverse_mod_2_64(u64 a) {
  u64 x = a;
  for (int i = 0; i < 5; ++i) x *= 2 - a * x;
  return x;
}

// d / 10^k into d when 10^k divides d. With d = 10^k m the product by
// 5^-k is 2^k m, which the rotation turns into m; for any other d the
// rotated product exceeds (2^64 - 1) / 10^k (Granlund and Montgomery's
// divisibility test, with the power of two taken by the rotation). No
// division instruction: these run for about every second value.
template <unsigned K, u64 POW5, u64 POW10K>
[[gnu::always_inline]] inline bool divide_if_divisible(u64& d) {
  constexpr u64 INV = inverse_mod_2_64(POW5);
  static_assert(POW5 * INV == 1);
  const u64 q = std::rotr(d * INV, K);
  if (q > ~u64(0) / POW10K) return false;
  d = q;
  return true;
}

// Removes the trailing zeros of d > 0, counting them into e.
[[gnu::always_inline]] inline void strip_zeros(u64& d, i32& e) {
  if (!divide_if_divisible<1, 5, 10>(d)) return;  // most values
  e += 1;
  while (divide_if_divisible<8, 390625, 100000000>(d)) e += 8;
  if (divide_if_divisible<4, 625, 10000>(d)) e += 4;
  if (divide_if_divisible<2, 25, 100>(d)) e += 2;
  if (divide_if_divisible<1, 5, 10>(d)) e += 1;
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
// The quotients are products with reciprocals, written out: in a block the
// compiler guesses to be rare it would otherwise emit division instructions.
// x / 10^4 for x < 10^8 is (x * ceil(2^40 / 10^4)) >> 40.
__attribute__((always_inline)) inline u64 eight_digits(u32 x) {
  const u32 high = static_cast<u32>((u64(x) * 109951163) >> 40);
  u64 v = high | (u64(x - high * 10000) << 32);
  // y / 100 for y < 10^4 is (y * 10486) >> 20; the lanes do not overlap.
  u64 q = ((v * 10486) >> 20) & 0x0000007F0000007Full;
  v = q | ((v - q * 100) << 16);
  // z / 10 for z < 100 is (z * 103) >> 10.
  q = ((v * 103) >> 10) & 0x000F000F000F000Full;
  v = q | ((v - q * 10) << 8);
  return v | 0x3030303030303030ull;
}

// The sixteen digits of a and b (both below 10^8, a the leading eight) as
// two words of ASCII: the steps of eight_digits in the lanes of one SSE2
// register, both halves at once.
struct Words16 {
  u64 lo, hi;
};
__attribute__((always_inline)) inline Words16 sixteen_digits(u32 a, u32 b) {
  const __m128i x = _mm_set_epi64x(b, a);
  // y / 10^4 for y < 10^8 is (y * ceil(2^45 / 10^4)) >> 45.
  const __m128i q = _mm_srli_epi64(_mm_mul_epu32(x, _mm_set1_epi64x(3518437209u)), 45);
  const __m128i r = _mm_sub_epi64(x, _mm_mul_epu32(q, _mm_set1_epi64x(10000)));
  const __m128i y = _mm_or_si128(q, _mm_slli_epi64(r, 32));
  // z / 100 for z < 10^4 is (z * 5243) >> 19, in the 16-bit halves.
  const __m128i q2 = _mm_srli_epi16(_mm_mulhi_epu16(y, _mm_set1_epi32(5243)), 3);
  const __m128i r2 = _mm_sub_epi16(y, _mm_mullo_epi16(q2, _mm_set1_epi32(100)));
  const __m128i z = _mm_or_si128(q2, _mm_slli_epi32(r2, 16));
  // u / 10 for u < 100 is (u * 6554) >> 16.
  const __m128i q3 = _mm_mulhi_epu16(z, _mm_set1_epi16(6554));
  const __m128i r3 = _mm_sub_epi16(z, _mm_mullo_epi16(q3, _mm_set1_epi16(10)));
  const __m128i w = _mm_add_epi8(_mm_or_si128(q3, _mm_slli_epi16(r3, 8)), _mm_set1_epi8('0'));
  return Words16{static_cast<u64>(_mm_cvtsi128_si64(w)),
                 static_cast<u64>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(w, w)))};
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
  const u64 hi = d / 100000000;
  const u32 low8 = static_cast<u32>(d - hi * 100000000);
  if (n == 17) {
    // hi < 10^9: hi / 10^8 is (hi * ceil(2^57 / 10^8)) >> 57.
    const u64 top = (hi * 1441151881) >> 57;
    const Words16 t = sixteen_digits(static_cast<u32>(hi - top * 100000000), low8);
    out->lo = ('0' + top) | (t.lo << 8);
    out->hi = (t.lo >> 56) | (t.hi << 8);
    out->last = static_cast<u8>(t.hi >> 56);
    return;
  }
  // Sixteen places, of which the leading 16 - n are zeros shifted out.
  const Words16 t = sixteen_digits(static_cast<u32>(hi), low8);
  const u128 text = (t.lo | (u128(t.hi) << 64)) >> (8 * (16 - n));
  out->lo = static_cast<u64>(text);
  out->hi = static_cast<u64>(text >> 64);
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
