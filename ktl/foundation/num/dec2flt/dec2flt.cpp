/*
 * Turns decimal text into the nearest f16, f32 or f64, trying cheap methods before costly ones.
 * After the sign is removed, the text is parsed into a decimal mantissa and exponent, or else
 * matched as infinity or NaN. Small exact inputs are finished with one floating-point operation;
 * others go through compute_float, and parse_long_mantissa rereads the text when that leaves the
 * result undecided. The f16 conversions also live here, since the f16 fast path computes in f64
 * and rounds at the end.
 */
#include "ktl/foundation/num/dec2flt/dec2flt.hpp"

#include <cstring>

#include "ktl/foundation/num/dec2flt/common.hpp"
#include "ktl/foundation/num/dec2flt/decimal_seq.hpp"
#include "ktl/foundation/num/dec2flt/lemire.hpp"
#include "ktl/foundation/num/dec2flt/parse.hpp"

namespace ktl::num::dec2flt {

// Rounds to the nearest f16 with ties to even, using only integer operations on the bit pattern.
// 1.0 has e = 0, so be = 15 and q = 1024, which gives 0x3C00.
f16 f16_from_f64(f64 v) {
  u64 b;
  std::memcpy(&b, &v, 8);
  u16 sign = static_cast<u16>((b >> 48) & 0x8000);
  u64 mag = b & ~(u64(1) << 63);
  if (mag >= 0x7FF0'0000'0000'0000) {
    if (mag > 0x7FF0'0000'0000'0000) return f16{static_cast<u16>(sign | 0x7E00)};  // quiet NaN
    return f16{static_cast<u16>(sign | 0x7C00)};
  }
  i32 e = static_cast<i32>(mag >> 52) - 1023;
  u64 m = (mag & ((u64(1) << 52) - 1)) | (u64(1) << 52);
  if (e > 15) return f16{static_cast<u16>(sign | 0x7C00)};
  // Keep 11 significant bits (fewer for subnormals) and round to even.
  i32 shift = 52 - 10;
  i32 be = e + 15;
  if (be <= 0) {
    // Subnormals share one fixed exponent, so each step below it costs a bit of precision. The
    // smallest, 2^-24, has be = -9 and shift = 52, leaving q = 1.
    shift += 1 - be;
    be = 0;
    // Such values lie far below half the smallest subnormal and become a signed zero; returning
    // here also keeps the shifts below the 64-bit width.
    if (shift > 63) return f16{sign};
  }
  u64 q = m >> shift;
  u64 rem = m & ((u64(1) << shift) - 1);
  u64 half = u64(1) << (shift - 1);
  if (rem > half || (rem == half && (q & 1))) ++q;
  // q may carry into the exponent field, which is the right result.
  u32 bits = be == 0 ? static_cast<u32>(q) : (static_cast<u32>(be) << 10) + static_cast<u32>(q - (1 << 10));
  // Rounding alone can reach infinity: 65520 has be = 30 and a tie at q = 2047, which rounds to
  // 2048 and yields exactly 0x7C00.
  if (bits >= 0x7C00) bits = 0x7C00;
  return f16{static_cast<u16>(sign | bits)};
}

// Exact for every finite f16. A normal value is (1024 + m) * 2^(e - 25), so e = 15 with m = 0
// gives 1; a NaN keeps its sign but not its payload.
f64 f16_to_f64(f16 v) {
  u32 e = (v.bits >> 10) & 0x1F, m = v.bits & 0x3FF;
  f64 r;
  if (e == 0x1F) r = m ? __builtin_nan("") : __builtin_inf();
  else if (e == 0) r = __builtin_ldexp(static_cast<f64>(m), -24);
  else r = __builtin_ldexp(static_cast<f64>(m | 0x400), static_cast<int>(e) - 25);
  return (v.bits & 0x8000) ? -r : r;
}

namespace {

template <class F>
struct Native;  // the arithmetic type of the fast path and the bit layout
template <>
struct Native<f64> {
  using Bits = u64;
  using Arith = f64;
  // Each power in these tables is exact in Arith, and the table length must cover
  // MAX_EXPONENT_FAST_PATH.
  static constexpr f64 POW10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  static f64 from_bits(u64 b) {
    f64 v;
    std::memcpy(&v, &b, 8);
    return v;
  }
  static f64 finish(f64 v) { return v; }
  static f64 nan() { return __builtin_nan(""); }
};
template <>
struct Native<f32> {
  using Bits = u32;
  using Arith = f32;
  static constexpr f32 POW10[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                    1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  static f32 from_bits(u64 b) {
    u32 x = static_cast<u32>(b);
    f32 v;
    std::memcpy(&v, &x, 4);
    return v;
  }
  static f32 finish(f32 v) { return v; }
  static f32 nan() { return __builtin_nanf(""); }
};
template <>
struct Native<f16> {
  using Bits = u16;
  // Exact products and one rounding step in f64 followed by a rounding to
  // f16: both operands have at most 14 bits, and an f64 quotient can never
  // land exactly on an f16 midpoint unless the true value does.
  using Arith = f64;
  static constexpr f64 POW10[5] = {1e0, 1e1, 1e2, 1e3, 1e4};
  static f16 from_bits(u64 b) { return f16{static_cast<u16>(b)}; }
  static f16 finish(f64 v) { return f16_from_f64(v); }
  static f16 nan() { return f16{0x7E00}; }
};

// Indexed by the excess over MAX_EXPONENT_FAST_PATH. The largest is 37 - 22 = 15, for f64, hence
// 16 entries.
constexpr u64 INT_POW10[16] = {1,
                               10,
                               100,
                               1000,
                               10000,
                               100000,
                               1000000,
                               10000000,
                               100000000,
                               1000000000,
                               10000000000,
                               100000000000,
                               1000000000000,
                               10000000000000,
                               100000000000000,
                               1000000000000000};

template <class F>
F negate(F v) {
  // Flips only the sign bit, so zero and NaN are handled too.
  if constexpr (std::is_same_v<F, f16>) return f16{static_cast<u16>(v.bits ^ 0x8000)};
  else return -v;
}

// The exact fast path: one correctly rounded multiplication or division of
// two exactly representable numbers.
template <class F>
bool try_fast_path(const Number& n, F* out) {
  using I = FloatInfo<F>;
  using N = Native<F>;
  using A = typename N::Arith;
  // many_digits means that the mantissa does not hold all the digits, so a result computed from it
  // could be off. The mantissa limit, 2^53 for f64, keeps its conversion to floating point exact.
  if (n.many_digits || n.exponent < I::MIN_EXPONENT_FAST_PATH ||
      n.exponent > I::MAX_EXPONENT_DISGUISED_FAST_PATH || n.mantissa > I::MAX_MANTISSA_FAST_PATH)
    return false;
  A value;
  if (n.exponent <= I::MAX_EXPONENT_FAST_PATH) {
    value = static_cast<A>(n.mantissa);
    // Divides rather than multiplying by a negative power, because 0.1 and its like have no exact
    // binary form and would add a second rounding.
    if (n.exponent < 0) value = value / N::POW10[-n.exponent];
    else value = value * N::POW10[n.exponent];
  } else {
    // A disguised fast path: 123e25 is 123000e22.
    u64 shift = static_cast<u64>(n.exponent - I::MAX_EXPONENT_FAST_PATH);
    u64 m;
    // The scaled mantissa has to meet the same limit, or converting it would round before the
    // multiplication does.
    if (__builtin_mul_overflow(n.mantissa, INT_POW10[shift], &m) || m > I::MAX_MANTISSA_FAST_PATH)
      return false;
    value = static_cast<A>(m) * N::POW10[I::MAX_EXPONENT_FAST_PATH];
  }
  F r = N::finish(value);
  *out = n.negative ? negate(r) : r;
  return true;
}

template <class F>
F assemble(BiasedFp fp, bool negative) {
  using I = FloatInfo<F>;
  // The exponent must be settled by now: a negative one would sign-extend over the whole word. For
  // f64, f = 0 and e = 1023 give 1.0.
  u64 word = fp.f | (static_cast<u64>(fp.e) << I::MANTISSA_EXPLICIT_BITS);
  if (negative) word |= u64(1) << I::SIGN_INDEX;
  return Native<F>::from_bits(word);
}

}  // namespace

template <class F>
Result<F, ParseFloatError> dec2flt(str text) {
  using I = FloatInfo<F>;
  const u8* s = text.as_ptr();
  usize len = text.len();
  if (len == 0) return Err(ParseFloatError(FloatErrorKind::Empty));
  bool negative = s[0] == '-';
  if (s[0] == '-' || s[0] == '+') {
    ++s;
    --len;
  }
  // A sign with nothing after it is Invalid, whereas empty text is Empty.
  if (len == 0) return Err(ParseFloatError(FloatErrorKind::Invalid));

  Number num;
  // Numbers are tried first; only text that is not one is checked for infinity or NaN, with the
  // sign already removed.
  if (!parse_number(s, len, &num)) {
    int special = parse_inf_nan(s, len);
    if (special == 0) return Err(ParseFloatError(FloatErrorKind::Invalid));
    if (special == 1) return Ok(assemble<F>(BiasedFp{0, I::INFINITE_POWER}, negative));
    F nan = Native<F>::nan();
    return Ok(negative ? negate(nan) : nan);
  }
  // Needed before the fast path, which applies the sign itself; the later paths hand it to
  // assemble.
  num.negative = negative;

  F fast;
  if (try_fast_path<F>(num, &fast)) return Ok(fast);

  BiasedFp fp = compute_float<F>(num.exponent, num.mantissa);
  // With digits dropped, the true mantissa lies between this one and the next. If both give the
  // same float the answer is certain; otherwise the negative exponent sends the text to the exact
  // path.
  if (num.many_digits && fp.e >= 0 && fp != compute_float<F>(num.exponent, num.mantissa + 1))
    fp.e = -1;
  // Ties and inputs whose dropped digits matter go to the exact path.
  if (fp.e < 0) fp = parse_long_mantissa<F>(s, len);
  return Ok(assemble<F>(fp, negative));
}

// The template body is visible only here, so other sources can link just these instantiations.
// Another format would need a line here as well as its own FloatInfo and Native.
template KTL_API Result<f16, ParseFloatError> dec2flt<f16>(str);
template KTL_API Result<f32, ParseFloatError> dec2flt<f32>(str);
template KTL_API Result<f64, ParseFloatError> dec2flt<f64>(str);

}  // namespace ktl::num::dec2flt
