// Integer formatting: decimal with the two-digit table, the radix forms and
// the exponent forms.
#include <type_traits>

#include "ktl/foundation/fmt/core.hpp"

namespace ktl::fmt {

namespace {

// Pair v sits at offset 2 * v, so 42 is read from offset 84. The second byte of a pair below 10 is
// that digit alone, which write_dec uses for a leading single digit.
constexpr char DEC_DIGITS_LUT[201] =
    "0001020304050607080910111213141516171819"
    "2021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859"
    "6061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// One two-byte copy per pair.
inline void put_pair(u8* buf, usize at, u32 v) { __builtin_memcpy(buf + at, DEC_DIGITS_LUT + 2 * v, 2); }

// Writes the digits of `n` so that they end at `end`; returns the start.
// Inlined into its callers: a call costs about as much as a digit group.
template <class U>
[[gnu::always_inline]] inline usize write_dec(U n, u8* buf, usize end, bool wide) {
  // Digits come out from the right, so the caller must leave room before `end` for the longest
  // value of U. 12345 writes "2345" in the loop and then "1" in the last step.
  usize curr = end;
  U remain = n;
  if (wide) {
    while (remain > 999) {
      // The group fits 32 bits, where the divisions by 100 are cheaper.
      u32 rem = static_cast<u32>(remain % 10000);
      remain /= 10000;
      curr -= 4;
      put_pair(buf, curr, rem / 100);
      put_pair(buf, curr + 2, rem % 100);
    }
  }
  if (remain > 9) {
    u32 d = static_cast<u32>(remain % 100);
    remain /= 100;
    curr -= 2;
    put_pair(buf, curr, d);
  }
  // At most one digit is left. For 1000 the loop has consumed everything and no extra zero may be
  // added, while n == 0 still needs its single '0'.
  if (remain != 0 || n == 0) {
    curr -= 1;
    buf[curr] = static_cast<u8>(DEC_DIGITS_LUT[2 * static_cast<usize>(remain) + 1]);
  }
  return curr;
}

constexpr u64 TEN16 = 10'000'000'000'000'000ull;

// The quotient by 10^16 through the fixed reciprocal ceil(2^179 / 10^16).
inline u128 div_1e16(u128 n) {
  constexpr u64 FACTOR_HI = 0x39A5'652F'B113'7856ull;
  constexpr u64 FACTOR_LO = 0xD30B'AF9A'1E62'6A6Dull;
  u64 n_hi = static_cast<u64>(n >> 64), n_lo = static_cast<u64>(n);
  // High 128 bits of the 256-bit product n * FACTOR.
  u128 lo_lo = static_cast<u128>(n_lo) * FACTOR_LO;
  u128 lo_hi = static_cast<u128>(n_lo) * FACTOR_HI;
  u128 hi_lo = static_cast<u128>(n_hi) * FACTOR_LO;
  u128 hi_hi = static_cast<u128>(n_hi) * FACTOR_HI;
  // Each of the three terms is below 2^64, so the sum cannot overflow 128 bits; its upper half is
  // the carry into the high word.
  u128 mid = (lo_lo >> 64) + static_cast<u64>(lo_hi) + static_cast<u64>(hi_lo);
  u128 high = hi_hi + (lo_hi >> 64) + (hi_lo >> 64) + (mid >> 64);
  // Taking the high half already divided by 2^128, and 51 more bits make up the 2^179 of the
  // reciprocal.
  return high >> 51;
}

// Fixed width for the lower groups of a 128-bit number: leading zeros are kept, so 42 becomes
// fourteen zeros and "42". `v` must be below 10^16, or its upper digits are lost.
inline void write_16_digits(u64 v, u8* buf, usize at) {
  for (int g = 3; g >= 0; --g) {
    u32 rem = static_cast<u32>(v % 10000);
    v /= 10000;
    put_pair(buf, at + 4 * g, rem / 100);
    put_pair(buf, at + 4 * g + 2, rem % 100);
  }
}

// 128-bit magnitudes into a 39-byte buffer; returns the start index.
usize write_dec_u128(u128 n, u8* buf) {
  if (n == 0) {
    buf[38] = '0';
    return 38;
  }
  if (n < TEN16) return write_dec(static_cast<u64>(n), buf, 39, true);
  // The largest value has 39 digits, split as 7 + 16 + 16: the low group fills bytes 23 to 38, the
  // middle one 7 to 22, and the rest ends at 7. 10^16 gives q = 1 and sixteen zeros, so the start
  // is 22.
  u128 q = div_1e16(n);
  write_16_digits(static_cast<u64>(n - q * TEN16), buf, 23);
  if (q < TEN16) return write_dec(static_cast<u64>(q), buf, 23, true);
  u128 q2 = div_1e16(q);
  write_16_digits(static_cast<u64>(q - q2 * TEN16), buf, 7);
  return write_dec(static_cast<u64>(q2), buf, 7, true);
}

template <class T>
using Unsigned = std::make_unsigned_t<T>;

template <class T>
Unsigned<T> magnitude(T v) {
  using U = Unsigned<T>;
  // Negation is done in the unsigned type because the minimum has no positive counterpart in T:
  // for i8, -128 becomes 128.
  if constexpr (std::is_signed_v<T>) return v < 0 ? static_cast<U>(U(0) - static_cast<U>(v)) : static_cast<U>(v);
  else return v;
}

// pad_integral of an unsigned decimal with an empty prefix. Without a sign,
// the alternate flag (which writes the empty prefix) or a width, it is one
// write_str of the digits; that case skips the call.
inline Result pad_decimal(Formatter& f, bool nonneg, str digits) {
  constexpr u32 SLOW = FormattingOptions::SIGN_PLUS | FormattingOptions::ALTERNATE;
  const FormattingOptions& o = f.options();
  // `digits` holds only the magnitude, so a negative number has to go through pad_integral to get
  // its minus sign.
  if (nonneg && (o.flags & SLOW) == 0 && o.width == 0) return f.sink().write_str(digits);
  return f.pad_integral(nonneg, "", digits);
}

template <class T>
Result display_int(T v, Formatter& f) {
  using U = Unsigned<T>;
  U n = magnitude(v);
  bool nonneg = !(std::is_signed_v<T> && v < 0);
  if constexpr (sizeof(U) == 16) {
    u8 buf[39];
    usize start = write_dec_u128(n, buf);
    return pad_decimal(f, nonneg, str::from_utf8_unchecked(buf + start, 39 - start));
  } else {
    // The longest magnitudes: 255, 65535, 4294967295 and the 20 digits of the 64-bit maximum. The
    // sign needs no byte here, since pad_decimal passes it separately.
    constexpr usize LEN = sizeof(U) == 1 ? 3 : sizeof(U) == 2 ? 5 : sizeof(U) == 4 ? 10 : 20;
    u8 buf[LEN];
    usize start = write_dec(n, buf, LEN, sizeof(U) > 1);
    return pad_decimal(f, nonneg, str::from_utf8_unchecked(buf + start, LEN - start));
  }
}

template <class T>
str format_into_impl(T v, DigitBuffer& b) {
  using U = Unsigned<T>;
  U n = magnitude(v);
  usize start;
  if constexpr (sizeof(U) == 16) {
    u8 tmp[39];
    usize s = write_dec_u128(n, tmp);
    // write_dec_u128 ends its digits at 39 but this buffer ends at 40, hence the copy. The i128
    // minimum has 39 digits, so they start at 1 and the sign takes byte 0.
    start = 40 - (39 - s);
    __builtin_memcpy(b.bytes + start, tmp + s, 39 - s);
  } else {
    start = write_dec(n, b.bytes, 40, sizeof(U) > 1);
  }
  if (std::is_signed_v<T> && v < 0) b.bytes[--start] = '-';
  // The text points into the caller's buffer, so it lasts only until that buffer is reused or goes
  // away.
  return str::from_utf8_unchecked(b.bytes + start, 40 - start);
}

template <class T>
Result radix_int(T v, Formatter& f, unsigned shift, const char* digits, str prefix) {
  using U = Unsigned<T>;
  // Negative values print as their two's complement bits, without a minus sign: i8 -1 in
  // hexadecimal is "ff". That is why pad_integral is told the number is nonnegative.
  U n = static_cast<U>(v);
  // One byte per bit covers a 128-bit number in binary, the longest case.
  u8 buf[128];
  usize curr = sizeof(buf);
  U mask = static_cast<U>((1u << shift) - 1);
  // The body runs before the test so that zero still yields one digit.
  do {
    buf[--curr] = static_cast<u8>(digits[static_cast<usize>(n & mask)]);
    n = static_cast<U>(n >> shift);
  } while (n != 0);
  return f.pad_integral(true, prefix, str::from_utf8_unchecked(buf + curr, sizeof(buf) - curr));
}

constexpr const char* LOWER = "0123456789abcdef";
constexpr const char* UPPER = "0123456789ABCDEF";

template <class U>
Result exp_impl(U n, bool is_nonnegative, bool upper, Formatter& f) {
  // Digits of n, most significant first.
  u8 digits[40];
  usize nd;
  {
    u8 tmp[40];
    usize start;
    if constexpr (sizeof(U) == 16) {
      start = write_dec_u128(n, tmp) ;
      nd = 39 - start;
    } else {
      start = write_dec(n, tmp, 20, true);
      nd = 20 - start;
    }
    __builtin_memcpy(digits, tmp + start, nd);
  }
  // The decimal exponent is the digit count less one; zero has one digit and so exponent 0.
  usize exp = nd - 1;
  usize frac = 0;  // fraction digits taken from `digits`
  usize added = 0; // zeros added after them
  bool point_without_digits = false;
  Option<usize> prec = f.precision();
  if (prec.is_some()) {
    usize p = prec.unwrap_unchecked();
    if (p < exp) {
      usize d = exp - p;
      // q = the first p + 1 digits; r decides the rounding.
      U t = 1;
      // t = 10^d cannot overflow: d is at most exp, so t is no larger than n.
      for (usize i = 0; i < d; ++i) t = static_cast<U>(t * 10);
      U q = static_cast<U>(n / t), r = static_cast<U>(n % t);
      U half = static_cast<U>(t / 2);
      // Ties go to the even digit: with precision 0, 25 gives q = 2, r = 5 and stays "2e1", while
      // 35 becomes "4e1".
      if (r > half || (r == half && (q & 1) != 0)) q = static_cast<U>(q + 1);
      u8 tmp[40];
      usize start, qd;
      if constexpr (sizeof(U) == 16) {
        start = write_dec_u128(q, tmp);
        qd = 39 - start;
      } else {
        start = write_dec(q, tmp, 20, true);
        qd = 20 - start;
      }
      // Rounding up can add a digit: 99 with precision 0 makes q = 10, which is cut to "1" with
      // exponent 2, giving "1e2".
      if (qd > p + 1) {
        qd -= 1;  // q / 10: the dropped digit is a zero
        exp += 1;
      }
      __builtin_memcpy(digits, tmp + start, qd);
      frac = p;
    } else {
      // All digits fit in the precision and the remainder is filled with zeros. 7 with precision 2
      // has no fraction digits of its own, so the flag forces the point in "7.00e0".
      frac = exp;
      added = p - exp;
      point_without_digits = exp == 0 && p > 0;
    }
  } else {
    // Without a precision, trailing zeros are dropped but the exponent stays: 1200 becomes "1.2e3"
    // and 1000 becomes "1e3".
    frac = exp;
    while (frac > 0 && digits[frac] == '0') --frac;
  }
  // mantissa text
  u8 mant[48];
  usize ml = 0;
  mant[ml++] = digits[0];
  if (frac > 0 || point_without_digits) {
    mant[ml++] = '.';
    for (usize i = 1; i <= frac; ++i) mant[ml++] = digits[i];
  }
  u8 tail[8];
  usize tl = 0;
  tail[tl++] = upper ? 'E' : 'e';
  // Two digits are enough, as a 128-bit number has an exponent of at most 38.
  if (exp >= 10) tail[tl++] = static_cast<u8>('0' + exp / 10);
  tail[tl++] = static_cast<u8>('0' + exp % 10);
  if (added == 0) {
    u8 all[56];
    __builtin_memcpy(all, mant, ml);
    __builtin_memcpy(all + ml, tail, tl);
    return f.pad_integral(is_nonnegative, "", str::from_utf8_unchecked(all, ml + tl));
  }
  // The added zeros travel as a count, so a large precision needs no larger buffer. This path
  // bypasses pad_integral, so the sign is chosen here.
  str sign = !is_nonnegative ? str("-") : f.sign_plus() ? str("+") : str();
  Part parts[3] = {Part::copy(mant, ml), Part::zero(added), Part::copy(tail, tl)};
  return f.pad_formatted_parts(Formatted{sign, Slice<const Part>(parts)});
}

template <class T>
Result exp_int(T v, Formatter& f, bool upper) {
  bool nonneg = !(std::is_signed_v<T> && v < 0);
  auto n = magnitude(v);
  // Types up to 64 bits share one routine, since the magnitude widens without changing its digits.
  if constexpr (sizeof(T) == 16) return exp_u128(n, nonneg, upper, f);
  else return exp_u64(static_cast<u64>(n), nonneg, upper, f);
}

template <class T>
Result debug_int(T v, Formatter& f) {
  // The lower-case flag wins if both are set.
  if (f.debug_lower_hex()) return radix_int(v, f, 4, LOWER, "0x");
  if (f.debug_upper_hex()) return radix_int(v, f, 4, UPPER, "0x");
  return display_int(v, f);
}

}  // namespace

// `len` must cover the digits, 20 for the largest value; the returned text points into `buf`.
str fmt_u64(u64 n, u8* buf, usize len) {
  usize start = write_dec(n, buf, len, true);
  return str::from_utf8_unchecked(buf + start, len - start);
}

str fmt_u128(u128 n, u8* buf, usize len) {
  // write_dec_u128 works at fixed positions in 39 bytes, so the digits are made here and then
  // moved to the end of a buffer of any sufficient length.
  u8 tmp[39];
  usize s = write_dec_u128(n, tmp);
  usize nd = 39 - s;
  __builtin_memcpy(buf + len - nd, tmp + s, nd);
  return str::from_utf8_unchecked(buf + len - nd, nd);
}

Result exp_u64(u64 n, bool is_nonnegative, bool upper, Formatter& f) {
  return exp_impl<u64>(n, is_nonnegative, upper, f);
}
Result exp_u128(u128 n, bool is_nonnegative, bool upper, Formatter& f) {
  return exp_impl<u128>(n, is_nonnegative, upper, f);
}

#define KTL_FMT_DEFINE_INT(T)                                                               \
  Result Display<T>::fmt(T v, Formatter& f) { return display_int(v, f); }                  \
  Result Debug<T>::fmt(T v, Formatter& f) { return debug_int(v, f); }                      \
  Result LowerHex<T>::fmt(T v, Formatter& f) { return radix_int(v, f, 4, LOWER, "0x"); }   \
  Result UpperHex<T>::fmt(T v, Formatter& f) { return radix_int(v, f, 4, UPPER, "0x"); }   \
  Result Octal<T>::fmt(T v, Formatter& f) { return radix_int(v, f, 3, LOWER, "0o"); }      \
  Result Binary<T>::fmt(T v, Formatter& f) { return radix_int(v, f, 1, LOWER, "0b"); }     \
  Result LowerExp<T>::fmt(T v, Formatter& f) { return exp_int(v, f, false); }              \
  Result UpperExp<T>::fmt(T v, Formatter& f) { return exp_int(v, f, true); }               \
  str format_into(T v, DigitBuffer& buf) { return format_into_impl(v, buf); }
// long and long long are distinct types even at equal width, so each needs its own definitions.
KTL_FMT_INTEGERS(KTL_FMT_DEFINE_INT)
#undef KTL_FMT_DEFINE_INT

Result pointer_fmt_inner(usize address, Formatter& f) {
  FormattingOptions saved = f.options();
  FormattingOptions o = saved;
  // This must be tested before ALTERNATE is forced on below. The default width of 18 is "0x" plus
  // 16 digits, so 0x1000 prints as 0x0000000000001000; a width given by the caller is kept.
  if (f.alternate()) {
    o.flags |= FormattingOptions::SIGN_AWARE_ZERO_PAD;
    if (f.width().is_none()) o.set_width(u16(18));
  }
  o.flags |= FormattingOptions::ALTERNATE;
  f.set_options(o);
  Result r = LowerHex<usize>::fmt(address, f);
  // The caller's options are put back before returning, even when the write failed, so later
  // output through `f` is unaffected.
  f.set_options(saved);
  return r;
}

}  // namespace ktl::fmt
