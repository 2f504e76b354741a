// from_str<T>: text to a number, for every integer type (radix 10), the
// non-zero integers and f16, f32, f64.
//
//   ktl::num::from_str<ktl::i8>("-128").unwrap();      // -128
//   ktl::num::from_str<ktl::u8>("256");                // Err(ParseIntError { kind: PosOverflow })
//   ktl::num::from_str<ktl::f64>("0.1").unwrap();      // 0.1
//   ktl::num::from_str<ktl::num::NonZero<int>>("0");   // Err(ParseIntError { kind: Zero })
#pragma once
#include "ktl/foundation/num/dec2flt/dec2flt.hpp"
#include "ktl/foundation/num/int_parse.hpp"
#include "ktl/foundation/num/nonzero.hpp"

namespace ktl::num {

template <class T>
struct FromStr;

template <class T>
  requires AnyInt<T>
struct FromStr<T> {
  using Error = ParseIntError;  // The parse error.
  // from_str_radix(s, 10): an optional sign, then decimal digits.
  __attribute__((always_inline)) static Result<T, ParseIntError> from_str(str s, Location loc) {
    return from_str_radix<T>(s, 10, loc);
  }
};

template <class T>
struct FromStr<NonZero<T>> {
  using Error = ParseIntError;  // The parse error.
  // As for T; a parsed 0 is the Zero kind.
  static Result<NonZero<T>, ParseIntError> from_str(str s, Location loc) {
    Result<T, ParseIntError> r = from_str_radix<T>(s, 10, loc);
    if (r.is_err()) return Err(r.err_ref());
    T v = std::move(r).unwrap_unchecked();
    if (v == 0) return Err(ParseIntError(IntErrorKind::Zero));
    return Ok(NonZero<T>::new_unchecked(v));
  }
};

template <class F>
  requires(std::is_same_v<F, f16> || std::is_same_v<F, f32> || std::is_same_v<F, f64>)
struct FromStr<F> {
  using Error = ParseFloatError;  // The parse error.
  // The value `s` spells, rounded to the nearest F; Empty for "", Invalid
  // for any other malformed text.
  static Result<F, ParseFloatError> from_str(str s, Location) { return dec2flt::dec2flt<F>(s); }
};

// The number written in `s`, or the type's parse error.
template <class T>
__attribute__((always_inline)) inline Result<T, typename FromStr<T>::Error> from_str(
    str s, Location loc = Location::caller()) {
  return FromStr<T>::from_str(s, loc);
}

}  // namespace ktl::num
