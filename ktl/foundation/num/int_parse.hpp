// Integer parsing for every width (8 to 128 bits and pointer size, signed
// and unsigned) in any radix from 2 to 36, and checked integer conversion.
//
//   ktl::num::from_ascii_radix<ktl::u8>(bytes, 16);           // "ff" -> 255
//   ktl::num::from_str_radix<ktl::i32>("-7f", 16).unwrap();   // -127
//   ktl::num::try_from<ktl::u8>(300).is_err();                // TryFromIntError
#pragma once
#include <concepts>
#include <type_traits>

#include "ktl/foundation/num/error.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::num {

template <class T>
concept ParseableInt = std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                       !std::is_same_v<T, char> && !std::is_same_v<T, char8_t> &&
                       !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> &&
                       !std::is_same_v<T, wchar_t>;
template <class T>
concept AnyInt = ParseableInt<T> || std::is_same_v<T, i128> || std::is_same_v<T, u128>;

// Panics "from_ascii_radix: radix must lie in the range `[2, 36]` - found N" at loc.
[[noreturn]] KTL_API KTL_COLD void from_ascii_radix_panic(u32 radix,
                                                          Location loc = Location::caller());

namespace detail {
// Signedness, bounds and the unsigned type of the same width for every
// AnyInt. The <type_traits> and <limits> forms leave the 128-bit types out
// under -std=c++20 (std::is_signed_v<i128> is false there).
template <class T>
inline constexpr bool int_is_signed = T(-1) < T(0);
template <class T>
inline constexpr T int_max = int_is_signed<T> ? T((u128(1) << (sizeof(T) * 8 - 1)) - 1) : T(~T(0));
template <class T>
inline constexpr T int_min = int_is_signed<T> ? T(-int_max<T> - 1) : T(0);
template <usize Bytes>
struct UnsignedOfWidth;
template <>
struct UnsignedOfWidth<1> { using type = u8; };
template <>
struct UnsignedOfWidth<2> { using type = u16; };
template <>
struct UnsignedOfWidth<4> { using type = u32; };
template <>
struct UnsignedOfWidth<8> { using type = u64; };
template <>
struct UnsignedOfWidth<16> { using type = u128; };
template <class T>
using int_unsigned = typename UnsignedOfWidth<sizeof(T)>::type;

// The outcome in registers: the value, or the error kind (OK_KIND = none).
template <class T>
struct Parsed {
  T value;
  u8 kind;
};
inline constexpr u8 OK_KIND = 0xFF;
// The integer types up to 64 bits share one entry point (the value comes
// back widened, in registers) and the 128-bit ones another; the shape
// names the type: its size in bytes, doubled, plus 1 when signed.
// radix is already checked.
KTL_API Parsed<u64> parse_int64(const u8* p, usize n, u32 radix, u32 shape);
KTL_API Parsed<u128> parse_int128(const u8* p, usize n, u32 radix, bool is_signed);

template <class T>
__attribute__((always_inline)) inline Parsed<T> parse_int(const u8* p, usize n, u32 radix) {
  if constexpr (sizeof(T) > 8) {
    Parsed<u128> r = parse_int128(p, n, radix, std::is_signed_v<T>);
    return Parsed<T>{static_cast<T>(r.value), r.kind};
  } else {
    Parsed<u64> r = parse_int64(p, n, radix, sizeof(T) * 2 + (std::is_signed_v<T> ? 1 : 0));
    return Parsed<T>{static_cast<T>(r.value), r.kind};
  }
}
}  // namespace detail

// The integer written in `src` in `radix`: an optional '+' (or '-' for
// signed types) and digits 0-9, a-z, A-Z below the radix. Errors: Empty,
// InvalidDigit (also a lone sign), PosOverflow, NegOverflow. Panics when
// radix is outside [2, 36].
template <class T>
  requires AnyInt<T>
__attribute__((always_inline)) inline Result<T, ParseIntError> from_ascii_radix(Slice<const u8> src, u32 radix,
                                                 Location loc = Location::caller()) {
  if (radix < 2 || radix > 36) from_ascii_radix_panic(radix, loc);
  detail::Parsed<T> r = detail::parse_int<T>(src.as_ptr(), src.len(), radix);
  if (r.kind != detail::OK_KIND) return Err(ParseIntError(static_cast<IntErrorKind>(r.kind)));
  return Ok(r.value);
}

// Parses s as an integer in base radix (an optional sign, then digits); Err(ParseIntError) as
// from_str; panics when radix is not in [2, 36].
template <class T>
  requires AnyInt<T>
__attribute__((always_inline)) inline Result<T, ParseIntError> from_str_radix(
    str s, u32 radix, Location loc = Location::caller()) {
  return from_ascii_radix<T>(Slice<const u8>(s.as_ptr(), s.len()), radix, loc);
}

// The value converted to To, or TryFromIntError when it does not fit.
template <class To, class From>
  requires AnyInt<To> && AnyInt<From>
constexpr Result<To, TryFromIntError> try_from(From v) {
  constexpr bool fs = detail::int_is_signed<From>, ts = detail::int_is_signed<To>;
  if constexpr (fs && !ts) {
    if (v < 0) return Err(TryFromIntError{});
  }
  if constexpr (!fs && ts) {
    if (static_cast<u128>(v) > static_cast<u128>(detail::int_max<To>))
      return Err(TryFromIntError{});
  } else if constexpr (fs && ts) {
    if (static_cast<i128>(v) < static_cast<i128>(detail::int_min<To>) ||
        static_cast<i128>(v) > static_cast<i128>(detail::int_max<To>))
      return Err(TryFromIntError{});
  } else {
    if (static_cast<u128>(v) > static_cast<u128>(detail::int_max<To>))
      return Err(TryFromIntError{});
  }
  return Ok(static_cast<To>(v));
}

}  // namespace ktl::num
