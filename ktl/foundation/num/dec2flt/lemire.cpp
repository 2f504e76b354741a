#include "ktl/foundation/num/dec2flt/lemire.hpp"

#include "ktl/foundation/num/tables.hpp"

namespace ktl::num::dec2flt {

namespace {

struct U128 {
  u64 lo, hi;
};

inline U128 full_multiplication(u64 a, u64 b) {
  u128 p = static_cast<u128>(a) * b;
  return U128{static_cast<u64>(p), static_cast<u64>(p >> 64)};
}

// The top 128 bits of w * 5^q, refined with the low table word only when
// the high product cannot settle the requested precision.
inline U128 compute_product_approx(i64 q, u64 w, u32 precision) {
  const u64 mask = precision < 64 ? (~u64(0) >> precision) : ~u64(0);
  const usize index = static_cast<usize>(q - tables::SMALLEST_POWER_OF_FIVE);
  const u64 hi5 = tables::POWER_OF_FIVE_128[index][0];
  const u64 lo5 = tables::POWER_OF_FIVE_128[index][1];
  U128 first = full_multiplication(w, hi5);
  if ((first.hi & mask) == mask) {
    U128 second = full_multiplication(w, lo5);
    first.lo += second.hi;
    if (second.hi > first.lo) first.hi += 1;
  }
  return first;
}

// floor(log2(10^q)) + 63, via 217706 / 2^16 ~ log2(10).
inline i32 power(i32 q) { return ((q * (152170 + 65536)) >> 16) + 63; }

}  // namespace

template <class F>
BiasedFp compute_float(i64 q, u64 w) {
  using I = FloatInfo<F>;
  const BiasedFp fp_zero{0, 0};
  const BiasedFp fp_inf{0, I::INFINITE_POWER};
  const BiasedFp fp_error{0, -1};

  if (w == 0 || q < I::SMALLEST_POWER_OF_TEN) return fp_zero;
  if (q > I::LARGEST_POWER_OF_TEN) return fp_inf;

  const int lz = __builtin_clzll(w);
  w <<= lz;
  U128 r = compute_product_approx(q, w, I::MANTISSA_EXPLICIT_BITS + 3);
  if (r.lo == ~u64(0)) {
    // The truncated table entry may have lost a carry; only exponents
    // whose powers of five are exact enough are safe.
    const bool inside_safe_exponent = q >= -27 && q <= 55;
    if (!inside_safe_exponent) return fp_error;
  }
  const int upperbit = static_cast<int>(r.hi >> 63);
  const int shift = upperbit + 64 - static_cast<int>(I::MANTISSA_EXPLICIT_BITS) - 3;
  u64 mantissa = r.hi >> shift;
  i32 power2 = power(static_cast<i32>(q)) + upperbit - lz - I::MINIMUM_EXPONENT;
  if (power2 <= 0) {
    // Subnormal (or zero).
    if (-power2 + 1 >= 64) return fp_zero;
    mantissa >>= -power2 + 1;
    mantissa += mantissa & 1;
    mantissa >>= 1;
    power2 = mantissa >= (u64(1) << I::MANTISSA_EXPLICIT_BITS) ? 1 : 0;
    return BiasedFp{mantissa, power2};
  }
  // An exact tie between two floats: round down to even.
  if (r.lo <= 1 && q >= I::MIN_EXPONENT_ROUND_TO_EVEN && q <= I::MAX_EXPONENT_ROUND_TO_EVEN &&
      (mantissa & 3) == 1 && (mantissa << shift) == r.hi)
    mantissa &= ~u64(1);
  mantissa += mantissa & 1;
  mantissa >>= 1;
  if (mantissa >= (u64(2) << I::MANTISSA_EXPLICIT_BITS)) {
    mantissa = u64(1) << I::MANTISSA_EXPLICIT_BITS;
    power2 += 1;
  }
  mantissa &= ~(u64(1) << I::MANTISSA_EXPLICIT_BITS);
  if (power2 >= I::INFINITE_POWER) return fp_inf;
  return BiasedFp{mantissa, power2};
}

template BiasedFp compute_float<f16>(i64, u64);
template BiasedFp compute_float<f32>(i64, u64);
template BiasedFp compute_float<f64>(i64, u64);

}  // namespace ktl::num::dec2flt
