// Dragon4 (Steele and White, "How to print floating-point numbers
// accurately"): exact big-integer digit generation, the fallback of Grisu.
#include "ktl/foundation/num/flt2dec/strategy/dragon.hpp"

#include "ktl/foundation/num/bignum.hpp"

namespace ktl::num::flt2dec::strategy::dragon {

using bignum::Big32x40;

namespace {

// One digit of mant / scale (< 10) by comparison with 8, 4, 2 and 1 times
// scale; mant keeps the remainder.
u8 next_digit(Big32x40& mant, const Big32x40& scale, const Big32x40& scale2,
              const Big32x40& scale4, const Big32x40& scale8) {
  u8 d = 0;
  if (mant >= scale8) {
    mant.sub(scale8);
    d += 8;
  }
  if (mant >= scale4) {
    mant.sub(scale4);
    d += 4;
  }
  if (mant >= scale2) {
    mant.sub(scale2);
    d += 2;
  }
  if (mant >= scale) {
    mant.sub(scale);
    d += 1;
  }
  return d;
}

}  // namespace

Digits format_shortest(const Decoded& d, u8* buf, usize /*buf_len*/) {
  i32 k = estimate_scaling_factor(d.mant + d.plus, d.exp);

  Big32x40 mant(d.mant), minus(d.minus), plus(d.plus), scale(1);
  if (d.exp < 0) {
    scale.mul_pow2(static_cast<usize>(-static_cast<i32>(d.exp)));
  } else {
    mant.mul_pow2(static_cast<usize>(d.exp));
    minus.mul_pow2(static_cast<usize>(d.exp));
    plus.mul_pow2(static_cast<usize>(d.exp));
  }
  if (k >= 0) {
    scale.mul_pow10(static_cast<usize>(k));
  } else {
    mant.mul_pow10(static_cast<usize>(-k));
    minus.mul_pow10(static_cast<usize>(-k));
    plus.mul_pow10(static_cast<usize>(-k));
  }

  // Fix k so that the upper bound is below 10^k (or at it when exclusive).
  Big32x40 upper = mant;
  upper.add(plus);
  int c = compare(upper, scale);
  if (d.inclusive ? c >= 0 : c > 0) {
    k += 1;
  } else {
    mant.mul_small(10);
    minus.mul_small(10);
    plus.mul_small(10);
  }

  Big32x40 scale2 = scale;
  scale2.mul_pow2(1);
  Big32x40 scale4 = scale;
  scale4.mul_pow2(2);
  Big32x40 scale8 = scale;
  scale8.mul_pow2(3);

  usize i = 0;
  bool down, up;
  for (;;) {
    u8 digit = next_digit(mant, scale, scale2, scale4, scale8);
    buf[i++] = static_cast<u8>('0' + digit);
    // Stop when the digits so far, or the digits with the last one
    // incremented, lie inside the rounding interval.
    int cd = compare(mant, minus);
    down = d.inclusive ? cd <= 0 : cd < 0;
    Big32x40 up_sum = mant;
    up_sum.add(plus);
    int cu = compare(scale, up_sum);
    up = d.inclusive ? cu <= 0 : cu < 0;
    if (down || up) break;
    mant.mul_small(10);
    minus.mul_small(10);
    plus.mul_small(10);
  }

  if (up) {
    bool round = !down;
    if (!round) {
      // Both are possible: take the nearer one (a tie rounds up).
      Big32x40 twice = mant;
      twice.mul_pow2(1);
      round = twice >= scale;
    }
    if (round && round_up(buf, i) != 0) k += 1;
  }
  return Digits{i, static_cast<i16>(k)};
}

Digits format_exact(const Decoded& d, u8* buf, usize buf_len, i16 limit) {
  i32 k = estimate_scaling_factor(d.mant, d.exp);

  Big32x40 mant(d.mant), scale(1);
  if (d.exp < 0) {
    scale.mul_pow2(static_cast<usize>(-static_cast<i32>(d.exp)));
  } else {
    mant.mul_pow2(static_cast<usize>(d.exp));
  }
  if (k >= 0) {
    scale.mul_pow10(static_cast<usize>(k));
  } else {
    mant.mul_pow10(static_cast<usize>(-k));
  }

  // Fix k so that the value is below 10^k; mant / scale is then the first
  // digit and the rest.
  if (mant >= scale) {
    k += 1;
  } else {
    mant.mul_small(10);
  }

  if (k < limit) return Digits{0, static_cast<i16>(k)};
  usize len = static_cast<usize>(k - limit);
  if (len > buf_len) len = buf_len;

  if (len > 0) {
    Big32x40 scale2 = scale;
    scale2.mul_pow2(1);
    Big32x40 scale4 = scale;
    scale4.mul_pow2(2);
    Big32x40 scale8 = scale;
    scale8.mul_pow2(3);
    for (usize i = 0; i < len; ++i) {
      if (mant.is_zero()) {
        // The rest is exact zeros.
        for (usize j = i; j < len; ++j) buf[j] = '0';
        return Digits{len, static_cast<i16>(k)};
      }
      u8 digit = next_digit(mant, scale, scale2, scale4, scale8);
      buf[i] = static_cast<u8>('0' + digit);
      mant.mul_small(10);
    }
  }

  // mant is ten times the remainder: compare it with half a unit.
  Big32x40 half = scale;
  half.mul_small(5);
  int c = compare(mant, half);
  bool round = c > 0 || (c == 0 && len > 0 && ((buf[len - 1] - '0') & 1) == 1);
  if (round) {
    u8 extra = round_up(buf, len);
    if (extra != 0) {
      k += 1;
      if (k > limit && len < buf_len) buf[len++] = extra;
    }
  }
  return Digits{len, static_cast<i16>(k)};
}

}  // namespace ktl::num::flt2dec::strategy::dragon
