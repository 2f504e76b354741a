#include "ktl/foundation/num/int_parse.hpp"

#include <limits>

#include "ktl/foundation/num/contracts.hpp"

namespace ktl::num {

namespace {

using detail::OK_KIND;
using detail::Parsed;

// The value of an ASCII digit in `radix`, or >= radix when it is none.
inline u32 to_digit(u8 c, u32 radix) {
  u32 d = static_cast<u32>(c) - '0';
  if (radix > 10 && d >= 10) {
    // Letters: clearing bit 5 maps 'a'-'z' onto 'A'-'Z'.
    u32 l = static_cast<u32>(c | 0x20) - 'a';
    d = l < 26 ? l + 10 : ~u32(0);
  }
  return d;
}

// How many decimal digits never overflow T: 10^k - 1 <= max.
template <class T>
constexpr usize safe_decimal_digits() {
  using U = std::conditional_t<(sizeof(T) > 8), u128, u64>;
  U max = static_cast<U>(std::numeric_limits<T>::max());
  usize k = 0;
  U p = 1;  // 10^k
  while (p - 1 <= max / 10 && (p * 10 - 1) <= max) {
    p *= 10;
    ++k;
  }
  return k;
}

// The digit loops, with the radix as a constant (RADIX != 0, so decimal
// parsing multiplies by a constant) or a run-time value (RADIX == 0).
template <class T, u32 RADIX>
Parsed<T> parse_digits(const u8* p, usize n, bool positive, u32 run_radix) {
  constexpr bool is_signed = std::is_signed_v<T>;
  const u32 radix = RADIX != 0 ? RADIX : run_radix;
  T result = 0;
  const T r = static_cast<T>(radix);
  if (radix <= 16 && n <= sizeof(T) * 2 - (is_signed ? 1 : 0)) {
    // Too short to overflow: no checks.
    if (positive) {
      for (usize i = 0; i < n; ++i) {
        u32 d = to_digit(p[i], radix);
        if (d >= radix) return Parsed<T>{0, static_cast<u8>(IntErrorKind::InvalidDigit)};
        result = static_cast<T>(result * r + static_cast<T>(d));
      }
    } else {
      for (usize i = 0; i < n; ++i) {
        u32 d = to_digit(p[i], radix);
        if (d >= radix) return Parsed<T>{0, static_cast<u8>(IntErrorKind::InvalidDigit)};
        result = static_cast<T>(result * r - static_cast<T>(d));
      }
    }
    return Parsed<T>{result, OK_KIND};
  }

  // Negative numbers accumulate downwards so that the minimum fits.
  const IntErrorKind overflow = positive ? IntErrorKind::PosOverflow : IntErrorKind::NegOverflow;
  usize i = 0;
  if constexpr (RADIX == 10) {
    // The first digits cannot overflow either (19 for u64, 18 for i64):
    // the same results as the checked loop, without its checks.
    constexpr usize SAFE = safe_decimal_digits<T>();
    usize m = n < SAFE ? n : SAFE;
    if (positive) {
      for (; i < m; ++i) {
        u32 d = static_cast<u32>(p[i]) - '0';
        if (d >= 10) return Parsed<T>{0, static_cast<u8>(IntErrorKind::InvalidDigit)};
        result = static_cast<T>(result * 10 + static_cast<T>(d));
      }
    } else {
      for (; i < m; ++i) {
        u32 d = static_cast<u32>(p[i]) - '0';
        if (d >= 10) return Parsed<T>{0, static_cast<u8>(IntErrorKind::InvalidDigit)};
        result = static_cast<T>(result * 10 - static_cast<T>(d));
      }
    }
  }
  for (; i < n; ++i) {
    T mul;
    bool mul_overflow = __builtin_mul_overflow(result, r, &mul);
    u32 d = to_digit(p[i], radix);
    if (d >= radix) return Parsed<T>{0, static_cast<u8>(IntErrorKind::InvalidDigit)};
    if (mul_overflow) return Parsed<T>{0, static_cast<u8>(overflow)};
    bool add_overflow = positive ? __builtin_add_overflow(mul, static_cast<T>(d), &result)
                                 : __builtin_sub_overflow(mul, static_cast<T>(d), &result);
    if (add_overflow) return Parsed<T>{0, static_cast<u8>(overflow)};
  }
  return Parsed<T>{result, OK_KIND};
}

template <class T>
Parsed<T> parse_sign_and_digits(const u8* p, usize n, u32 radix) {
  constexpr bool is_signed = std::is_signed_v<T>;
  if (n == 0) return Parsed<T>{0, static_cast<u8>(IntErrorKind::Empty)};
  bool positive = true;
  if (n == 1 && (p[0] == '+' || p[0] == '-'))
    return Parsed<T>{0, static_cast<u8>(IntErrorKind::InvalidDigit)};
  if (p[0] == '+') {
    ++p;
    --n;
  } else if (is_signed && p[0] == '-') {
    positive = false;
    ++p;
    --n;
  }
  if (radix == 10) return parse_digits<T, 10>(p, n, positive, 10);
  return parse_digits<T, 0>(p, n, positive, radix);
}

template <class T, class Wide>
Parsed<Wide> widened(Parsed<T> r) {
  return Parsed<Wide>{static_cast<Wide>(r.value), r.kind};
}

}  // namespace

namespace detail {

Parsed<u64> parse_int64(const u8* p, usize n, u32 radix, u32 shape) {
  // The 64-bit types first: they are the common ones.
  if (shape == 16) [[likely]]
    return parse_sign_and_digits<u64>(p, n, radix);
  switch (shape) {
    case 2: return widened<u8, u64>(parse_sign_and_digits<u8>(p, n, radix));
    case 3: return widened<i8, u64>(parse_sign_and_digits<i8>(p, n, radix));
    case 4: return widened<u16, u64>(parse_sign_and_digits<u16>(p, n, radix));
    case 5: return widened<i16, u64>(parse_sign_and_digits<i16>(p, n, radix));
    case 8: return widened<u32, u64>(parse_sign_and_digits<u32>(p, n, radix));
    case 9: return widened<i32, u64>(parse_sign_and_digits<i32>(p, n, radix));
    default: return widened<i64, u64>(parse_sign_and_digits<i64>(p, n, radix));
  }
}

Parsed<u128> parse_int128(const u8* p, usize n, u32 radix, bool is_signed) {
  if (is_signed) return widened<i128, u128>(parse_sign_and_digits<i128>(p, n, radix));
  return parse_sign_and_digits<u128>(p, n, radix);
}

}  // namespace detail

}  // namespace ktl::num
