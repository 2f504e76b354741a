// The numeric contract panics and the operations that raise them: integer
// square root and logarithm, float clamp, and the strict (panicking) forms
// of checked arithmetic.
//
//   ktl::num::isqrt(17);                 // 4; isqrt(-1) panics
//   ktl::num::ilog10(1000u);             // 3; ilog10(0u) panics
//   ktl::num::clamp(5.0, 0.0, 1.0);      // 1.0; clamp(x, 1.0, 0.0) panics
//   ktl::num::strict_add<ktl::u8>(200, 100);  // panics "attempt to add with overflow"
#pragma once
#include <type_traits>

#include "ktl/foundation/num/int_parse.hpp"
#include "ktl/foundation/panicking/panic.hpp"

namespace ktl::num {

// from_ascii_radix_panic (in int_parse.hpp):
// "from_ascii_radix: radix must lie in the range `[2, 36]` - found " radix
// "argument of integer square root cannot be negative"
[[noreturn]] KTL_API KTL_COLD void panic_for_negative_argument(Location loc = Location::caller());
// "argument of integer logarithm must be positive"
[[noreturn]] KTL_API KTL_COLD void panic_for_nonpositive_argument(
    Location loc = Location::caller());
// "min > max, or either was NaN. min = " min ", max = " max (Debug forms)
[[noreturn]] KTL_API KTL_COLD void clamp_panic(f64 min, f64 max, Location loc = Location::caller());
[[noreturn]] KTL_API KTL_COLD void clamp_panic(f32 min, f32 max, Location loc = Location::caller());

// v clamped to [min, max]; NaN stays NaN. Panics when min > max or a bound
// is NaN.
inline f64 clamp(f64 v, f64 min, f64 max, Location loc = Location::caller()) {
  if (!(min <= max)) clamp_panic(min, max, loc);
  if (v < min) v = min;
  if (v > max) v = max;
  return v;
}
inline f32 clamp(f32 v, f32 min, f32 max, Location loc = Location::caller()) {
  if (!(min <= max)) clamp_panic(min, max, loc);
  if (v < min) v = min;
  if (v > max) v = max;
  return v;
}

// floor(sqrt(v)); panics for negative v.
template <class T>
  requires AnyInt<T>
constexpr T isqrt(T v, Location loc = Location::caller()) {
  if constexpr (detail::int_is_signed<T>) {
    if (v < 0) panic_for_negative_argument(loc);
  }
  using U = std::conditional_t<(sizeof(T) > 8), u128, u64>;
  U n = static_cast<U>(v);
  if (n < 2) return v;
  // Newton's iteration from an upper bound.
  unsigned bits = 0;
  for (U t = n; t; t >>= 1) ++bits;
  U x = U(1) << ((bits + 1) / 2);
  for (;;) {
    U y = (x + n / x) / 2;
    if (y >= x) return static_cast<T>(x);
    x = y;
  }
}

// floor(log_base(v)); panics for v <= 0 (base must be at least 2).
template <class T>
  requires AnyInt<T>
constexpr u32 ilog(T v, T base, Location loc = Location::caller()) {
  if (v <= 0) panic_for_nonpositive_argument(loc);
  if (base < 2) panicking::panic("base of integer logarithm must be at least 2", loc);
  u32 n = 0;
  while (v >= base) {
    v /= base;
    ++n;
  }
  return n;
}
template <class T>
  requires AnyInt<T>
constexpr u32 ilog2(T v, Location loc = Location::caller()) {
  if (v <= 0) panic_for_nonpositive_argument(loc);
  u32 n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}
template <class T>
  requires AnyInt<T>
constexpr u32 ilog10(T v, Location loc = Location::caller()) {
  if (v <= 0) panic_for_nonpositive_argument(loc);
  return ilog<T>(v, T(10), loc);
}

// Arithmetic that panics with the overflow texts instead of wrapping.
template <class T>
  requires AnyInt<T>
constexpr T strict_add(T a, T b, Location loc = Location::caller()) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) panicking::panic_const_add_overflow(loc);
  return r;
}
template <class T>
  requires AnyInt<T>
constexpr T strict_sub(T a, T b, Location loc = Location::caller()) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) panicking::panic_const_sub_overflow(loc);
  return r;
}
template <class T>
  requires AnyInt<T>
constexpr T strict_mul(T a, T b, Location loc = Location::caller()) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) panicking::panic_const_mul_overflow(loc);
  return r;
}
template <class T>
  requires AnyInt<T>
constexpr T strict_div(T a, T b, Location loc = Location::caller()) {
  if (b == 0) panicking::panic_const_div_by_zero(loc);
  if constexpr (detail::int_is_signed<T>) {
    if (b == T(-1) && a == detail::int_min<T>) panicking::panic_const_div_overflow(loc);
  }
  return a / b;
}
template <class T>
  requires AnyInt<T>
constexpr T strict_rem(T a, T b, Location loc = Location::caller()) {
  if (b == 0) panicking::panic_const_rem_by_zero(loc);
  if constexpr (detail::int_is_signed<T>) {
    if (b == T(-1) && a == detail::int_min<T>) panicking::panic_const_rem_overflow(loc);
  }
  return a % b;
}
template <class T>
  requires AnyInt<T>
constexpr T strict_neg(T a, Location loc = Location::caller()) {
  if constexpr (detail::int_is_signed<T>) {
    if (a == detail::int_min<T>) panicking::panic_const_neg_overflow(loc);
    return static_cast<T>(-a);
  } else {
    if (a != 0) panicking::panic_const_neg_overflow(loc);
    return a;
  }
}
template <class T>
  requires AnyInt<T>
constexpr T strict_shl(T a, u32 bits, Location loc = Location::caller()) {
  if (bits >= sizeof(T) * 8) panicking::panic_const_shl_overflow(loc);
  using U = detail::int_unsigned<T>;
  return static_cast<T>(static_cast<U>(a) << bits);
}
template <class T>
  requires AnyInt<T>
constexpr T strict_shr(T a, u32 bits, Location loc = Location::caller()) {
  if (bits >= sizeof(T) * 8) panicking::panic_const_shr_overflow(loc);
  return static_cast<T>(a >> bits);
}

}  // namespace ktl::num
