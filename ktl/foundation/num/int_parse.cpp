#include "ktl/foundation/num/int_parse.hpp"

#include "ktl/foundation/num/contracts.hpp"

namespace ktl::num {

namespace {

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

}  // namespace

template <class T>
  requires AnyInt<T>
Result<T, ParseIntError> from_ascii_radix(Slice<const u8> src, u32 radix, Location loc) {
  constexpr bool is_signed = std::is_signed_v<T>;
  if (radix < 2 || radix > 36) from_ascii_radix_panic(radix, loc);
  const u8* p = src.as_ptr();
  usize n = src.len();
  if (n == 0) return Err(ParseIntError(IntErrorKind::Empty));

  bool positive = true;
  if (n == 1 && (p[0] == '+' || p[0] == '-')) return Err(ParseIntError(IntErrorKind::InvalidDigit));
  if (p[0] == '+') {
    ++p;
    --n;
  } else if (is_signed && p[0] == '-') {
    positive = false;
    ++p;
    --n;
  }

  T result = 0;
  const T r = static_cast<T>(radix);
  if (radix <= 16 && n <= sizeof(T) * 2 - (is_signed ? 1 : 0)) {
    // Too short to overflow: no checks.
    if (positive) {
      for (usize i = 0; i < n; ++i) {
        u32 d = to_digit(p[i], radix);
        if (d >= radix) return Err(ParseIntError(IntErrorKind::InvalidDigit));
        result = static_cast<T>(result * r + static_cast<T>(d));
      }
    } else {
      for (usize i = 0; i < n; ++i) {
        u32 d = to_digit(p[i], radix);
        if (d >= radix) return Err(ParseIntError(IntErrorKind::InvalidDigit));
        result = static_cast<T>(result * r - static_cast<T>(d));
      }
    }
    return Ok(result);
  }

  // Negative numbers accumulate downwards so that the minimum fits.
  const IntErrorKind overflow = positive ? IntErrorKind::PosOverflow : IntErrorKind::NegOverflow;
  for (usize i = 0; i < n; ++i) {
    T mul;
    bool mul_overflow = __builtin_mul_overflow(result, r, &mul);
    u32 d = to_digit(p[i], radix);
    if (d >= radix) return Err(ParseIntError(IntErrorKind::InvalidDigit));
    if (mul_overflow) return Err(ParseIntError(overflow));
    bool add_overflow = positive ? __builtin_add_overflow(mul, static_cast<T>(d), &result)
                                 : __builtin_sub_overflow(mul, static_cast<T>(d), &result);
    if (add_overflow) return Err(ParseIntError(overflow));
  }
  return Ok(result);
}

#define KTL_INSTANTIATE_PARSE(T) \
  template KTL_API Result<T, ParseIntError> from_ascii_radix<T>(Slice<const u8>, u32, Location);
KTL_INSTANTIATE_PARSE(signed char)
KTL_INSTANTIATE_PARSE(unsigned char)
KTL_INSTANTIATE_PARSE(short)
KTL_INSTANTIATE_PARSE(unsigned short)
KTL_INSTANTIATE_PARSE(int)
KTL_INSTANTIATE_PARSE(unsigned int)
KTL_INSTANTIATE_PARSE(long)
KTL_INSTANTIATE_PARSE(unsigned long)
KTL_INSTANTIATE_PARSE(long long)
KTL_INSTANTIATE_PARSE(unsigned long long)
KTL_INSTANTIATE_PARSE(i128)
KTL_INSTANTIATE_PARSE(u128)
#undef KTL_INSTANTIATE_PARSE

}  // namespace ktl::num
