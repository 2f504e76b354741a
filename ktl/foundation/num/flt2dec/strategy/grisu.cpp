// Grisu3 (Loitsch, "Printing floating-point numbers quickly and accurately
// with integers") for the shortest digits, and its counted variant for a
// fixed number of digits.
#include "ktl/foundation/num/flt2dec/strategy/grisu.hpp"

#include "ktl/foundation/num/tables.hpp"

namespace ktl::num::flt2dec::strategy::grisu {

using diy_float::Fp;

Fp cached_power(i16 alpha, i16 gamma, i16* k) {
  i32 idx = cached_power_index(gamma);
  const tables::CachedPow10& c = tables::CACHED_POW10[idx];
  (void)alpha;  // the table's step of 8 powers (< 27 binary orders) keeps e >= alpha
  *k = c.k;
  return Fp{c.f, c.e};
}

u32 max_pow10_no_more_than(u32 x, u32* ten_kappa) {
  constexpr u32 X4 = 10000, X5 = 100000, X6 = 1000000, X7 = 10000000, X8 = 100000000,
                X9 = 1000000000;
  if (x < X4) {
    if (x < 10) return *ten_kappa = 1, 0;
    if (x < 100) return *ten_kappa = 10, 1;
    if (x < 1000) return *ten_kappa = 100, 2;
    return *ten_kappa = 1000, 3;
  }
  if (x < X6) {
    if (x < X5) return *ten_kappa = X4, 4;
    return *ten_kappa = X5, 5;
  }
  if (x < X8) {
    if (x < X7) return *ten_kappa = X6, 6;
    return *ten_kappa = X7, 7;
  }
  if (x < X9) return *ten_kappa = X8, 8;
  return *ten_kappa = X9, 9;
}

namespace {

// Moves the last digit down towards the value while that stays inside the
// safe interval and gets closer; declines when the choice is not provable.
// All quantities are distances from the upper bound of the unsafe interval.
bool round_and_weed(u8* buf, usize len, i16 exp, u64 remainder, u64 threshold, u64 plus1v,
                    u64 ten_kappa, u64 ulp, Digits* out) {
  const u64 plus1v_down = plus1v + ulp;  // distance to v - 1 ulp
  const u64 plus1v_up = plus1v - ulp;    // distance to v + 1 ulp
  u64 plus1w = remainder;
  u8& last = buf[len - 1];
  while (plus1w < plus1v_up && threshold - plus1w >= ten_kappa &&
         (plus1w + ten_kappa < plus1v_up || plus1v_up - plus1w >= plus1w + ten_kappa - plus1v_up)) {
    last -= 1;
    plus1w += ten_kappa;
  }
  // The same weeding against v - 1 ulp would move further: ambiguous.
  if (plus1w < plus1v_down && threshold - plus1w >= ten_kappa &&
      (plus1w + ten_kappa < plus1v_down ||
       plus1v_down - plus1w > plus1w + ten_kappa - plus1v_down))
    return false;
  // The result must lie inside the safe interval.
  if (2 * ulp <= plus1w && plus1w <= threshold - 4 * ulp) {
    *out = Digits{len, exp};
    return true;
  }
  return false;
}

// Rounds buf[0..len) given the scaled remainder below the last digit, the
// unit of that digit and the error bound; declines when the error makes
// the direction uncertain (an exact half is never decided here).
bool possibly_round(u8* buf, usize buf_len, usize len, i16 exp, i16 limit, u64 remainder,
                    u64 ten_kappa, u64 ulp, Digits* out) {
  if (ulp >= ten_kappa) return false;
  if (ten_kappa - ulp <= ulp) return false;
  const u128 r = remainder, t = ten_kappa, u = ulp;
  // Even remainder + ulp stays below half a unit: keep the digits.
  if (2 * (r + u) < t) {
    *out = Digits{len, exp};
    return true;
  }
  // Even remainder - ulp is above half a unit: round up.
  if (r > u && 2 * (r - u) > t) {
    u8 c = round_up(buf, len);
    if (c != 0) {
      exp += 1;
      if (exp > limit && len < buf_len) buf[len++] = c;
    }
    *out = Digits{len, exp};
    return true;
  }
  return false;
}

}  // namespace

bool format_shortest_opt(const Decoded& d, u8* buf, usize buf_len, Digits* out) {
  if (d.mant == 0 || d.minus == 0 || d.plus == 0) return false;
  if (d.mant + d.plus < d.mant || d.mant < d.minus) return false;
  if (buf_len < MAX_SIG_DIGITS) return false;

  Fp plus = Fp{d.mant + d.plus, d.exp}.normalize();
  Fp minus = Fp{d.mant - d.minus, d.exp}.normalize_to(plus.e);
  Fp v = Fp{d.mant, d.exp}.normalize_to(plus.e);

  i16 k;
  Fp cached = cached_power(ALPHA - plus.e - 64, GAMMA - plus.e - 64, &k);
  plus = plus.mul(cached);
  minus = minus.mul(cached);
  v = v.mul(cached);

  if (plus.f == ~u64(0)) return false;
  // Widen by one ulp each side: every true value of the interval is inside.
  const u64 plus1 = plus.f + 1;
  const u64 minus1 = minus.f - 1;
  const unsigned e = static_cast<unsigned>(-plus.e);
  const u64 mask = (u64(1) << e) - 1;

  u32 plus1int = static_cast<u32>(plus1 >> e);
  u64 plus1frac = plus1 & mask;

  u32 max_ten_kappa;
  u32 max_kappa = max_pow10_no_more_than(plus1int, &max_ten_kappa);
  usize i = 0;
  i16 exp = static_cast<i16>(static_cast<i32>(max_kappa) - k + 1);

  const u64 delta1 = plus1 - minus1;
  const u64 delta1frac = delta1 & mask;

  // Integral digits.
  u32 ten_kappa = max_ten_kappa;
  u32 remainder = plus1int;
  for (;;) {
    u32 q = remainder / ten_kappa;
    u32 r = remainder % ten_kappa;
    buf[i++] = static_cast<u8>('0' + q);
    u64 plus1rem = (u64(r) << e) + plus1frac;
    if (plus1rem < delta1)
      return round_and_weed(buf, i, exp, plus1rem, delta1, plus1 - v.f, u64(ten_kappa) << e, 1,
                            out);
    if (i > max_kappa) break;
    ten_kappa /= 10;
    remainder = r;
  }

  // Fractional digits.
  u64 rem = plus1frac;
  u64 threshold = delta1frac;
  u64 ulp = 1;
  for (;;) {
    rem *= 10;
    threshold *= 10;
    ulp *= 10;
    u64 q = rem >> e;
    u64 r = rem & mask;
    if (i >= buf_len) return false;
    buf[i++] = static_cast<u8>('0' + q);
    if (r < threshold)
      return round_and_weed(buf, i, exp, r, threshold, (plus1 - v.f) * ulp, u64(1) << e, ulp, out);
    rem = r;
  }
}

bool format_exact_opt(const Decoded& d, u8* buf, usize buf_len, i16 limit, Digits* out) {
  if (d.mant == 0 || d.mant >= (u64(1) << 61)) return false;

  Fp v = Fp{d.mant, d.exp}.normalize();
  i16 k;
  Fp cached = cached_power(ALPHA - v.e - 64, GAMMA - v.e - 64, &k);
  v = v.mul(cached);

  const unsigned e = static_cast<unsigned>(-v.e);
  const u64 mask = (u64(1) << e) - 1;
  u32 vint = static_cast<u32>(v.f >> e);
  u64 vfrac = v.f & mask;

  // The scaled value is off by at most one unit of v.f (the two roundings
  // of the multiplication and of the cached power).
  u64 err = 1;

  u32 max_ten_kappa;
  u32 max_kappa = max_pow10_no_more_than(vint, &max_ten_kappa);
  i16 exp = static_cast<i16>(static_cast<i32>(max_kappa) - k + 1);

  if (exp < limit) {
    // Below a tenth of the limit's unit: rounds to nothing.
    *out = Digits{0, exp};
    return true;
  }
  if (exp == limit) {
    // No digit is requested; decide the rounding at 10^limit, in units
    // scaled down by ten so they fit.
    // (The division adds up to one more unit of error.)
    return possibly_round(buf, buf_len, 0, exp, limit, v.f / 10, u64(max_ten_kappa) << e, 2, out);
  }
  usize len = static_cast<usize>(static_cast<i32>(exp) - limit);
  if (len > buf_len) len = buf_len;
  if (len == 0) return false;

  usize i = 0;
  u32 ten_kappa = max_ten_kappa;
  u32 remainder = vint;
  for (;;) {
    u32 q = remainder / ten_kappa;
    u32 r = remainder % ten_kappa;
    buf[i++] = static_cast<u8>('0' + q);
    if (i == len) {
      u64 vrem = (u64(r) << e) | vfrac;
      return possibly_round(buf, buf_len, len, exp, limit, vrem, u64(ten_kappa) << e, err, out);
    }
    if (i > max_kappa) break;
    ten_kappa /= 10;
    remainder = r;
  }

  u64 rem = vfrac;
  const u64 maxerr = u64(1) << (e - 1);
  for (;;) {
    if (err >= maxerr) return false;
    rem *= 10;
    err *= 10;
    u64 q = rem >> e;
    u64 r = rem & mask;
    buf[i++] = static_cast<u8>('0' + q);
    if (i == len) return possibly_round(buf, buf_len, len, exp, limit, r, u64(1) << e, err, out);
    rem = r;
  }
}

}  // namespace ktl::num::flt2dec::strategy::grisu
