#include "ktl/foundation/time/duration.hpp"

#include <cstring>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/panicking/panic.hpp"

namespace ktl::time {

str TryFromFloatSecsError::description() const {
  if (kind_ == Kind::Negative) return "cannot convert float seconds to Duration: value is negative";
  return "cannot convert float seconds to Duration: value is either too big or NaN";
}

namespace {

// value = mant * 2^exp exactly (mant without the sign); rounds value * 1e9 to
// the nearest integer, ties to even, entirely in integers.
Result<Duration, TryFromFloatSecsError> from_parts(bool negative, u64 mant, int exp) {
  using Kind = TryFromFloatSecsError::Kind;
  // Zero is tested before the sign so that -0.0 converts to a zero Duration, while a negative
  // value too small to round to a nanosecond is still an error.
  if (mant == 0) return Ok(Duration());
  if (negative) return Err(TryFromFloatSecsError(Kind::Negative));
  // mant < 2^53, so mant * 1e9 < 2^83 and fits in 128 bits.
  u128 scaled = u128(mant) * Duration::NANOS_PER_SEC;
  u128 nanos;
  if (exp >= 0) {
    // Any value of 2^64 s or more overflows; 2^64 s * 1e9 < 2^94.
    if (exp >= 64) return Err(TryFromFloatSecsError(Kind::OverflowOrNan));
    // Keeps the left shift below 2^127, so no bits are lost. With exp in 0..63 the shift count
    // here stays within 64..127.
    if (scaled >> (127 - exp) != 0) return Err(TryFromFloatSecsError(Kind::OverflowOrNan));
    nanos = scaled << exp;
  } else {
    int shift = -exp;
    // scaled < 2^83, so the quotient is under 2^-17. Returning here also keeps the shifts below
    // under the 128-bit width.
    if (shift >= 100) return Ok(Duration());  // below half a nanosecond
    // Splits into quotient and remainder, then compares the remainder with half a unit. For 2^-10
    // s the exact value is 976562.5 ns: a tie with an even quotient, so it stays 976562.
    u128 whole = scaled >> shift;
    u128 rem = scaled - (whole << shift);
    u128 half = u128(1) << (shift - 1);
    if (rem > half || (rem == half && (whole & 1) != 0)) ++whole;
    nanos = whole;
  }
  // Catches overflow that passed the shift test: 2^64 s arrives as mant 2^52, exp 12, fits in 128
  // bits, but its seconds exceed u64.
  Option<Duration> d = Duration::checked_from_nanos_u128(nanos);
  if (d.is_none()) return Err(TryFromFloatSecsError(Kind::OverflowOrNan));
  return Ok(d.unwrap_unchecked());
}

}  // namespace

Result<Duration, TryFromFloatSecsError> Duration::try_from_secs_f64(f64 secs) {
  u64 bits;
  std::memcpy(&bits, &secs, sizeof bits);
  bool negative = bits >> 63;
  int biased = static_cast<int>((bits >> 52) & 0x7FF);
  u64 frac = bits & ((u64(1) << 52) - 1);
  // An all-ones exponent means infinity (frac zero) or NaN. Negative infinity reports Negative; a
  // NaN reports OverflowOrNan whatever its sign bit.
  if (biased == 0x7FF) {
    if (frac == 0 && negative) return Err(TryFromFloatSecsError(TryFromFloatSecsError::Kind::Negative));
    return Err(TryFromFloatSecsError(TryFromFloatSecsError::Kind::OverflowOrNan));
  }
  // Subnormals have no implicit leading bit and share the exponent of biased value 1, hence 1 -
  // 1075.
  if (biased == 0) return from_parts(negative, frac, -1074);
  // 1075 is the bias 1023 plus 52 fraction bits, making mant an integer: 1.5 gives mant 3 * 2^51
  // and exp -52.
  return from_parts(negative, frac | (u64(1) << 52), biased - 1075);
}

Result<Duration, TryFromFloatSecsError> Duration::try_from_secs_f32(f32 secs) {
  u32 bits;
  std::memcpy(&bits, &secs, sizeof bits);
  bool negative = bits >> 31;
  int biased = static_cast<int>((bits >> 23) & 0xFF);
  u32 frac = bits & ((u32(1) << 23) - 1);
  if (biased == 0xFF) {
    if (frac == 0 && negative) return Err(TryFromFloatSecsError(TryFromFloatSecsError::Kind::Negative));
    return Err(TryFromFloatSecsError(TryFromFloatSecsError::Kind::OverflowOrNan));
  }
  if (biased == 0) return from_parts(negative, frac, -149);
  // Same scheme with bias 127 plus 23 fraction bits.
  return from_parts(negative, frac | (u32(1) << 23), biased - 150);
}

Duration Duration::from_secs_f64(f64 secs, Location loc) {
  auto r = try_from_secs_f64(secs);
  if (r.is_err()) panicking::panic(r.err_ref().description(), loc);
  return std::move(r).unwrap_unchecked();
}

Duration Duration::from_secs_f32(f32 secs, Location loc) {
  auto r = try_from_secs_f32(secs);
  if (r.is_err()) panicking::panic(r.err_ref().description(), loc);
  return std::move(r).unwrap_unchecked();
}

}  // namespace ktl::time

namespace ktl::fmt {

namespace {

usize decimal_digits(u64 v) {
  usize n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

Result write_fill(Formatter& f, char32_t fill, usize n) {
  for (usize i = 0; i < n; ++i) KTL_TRY(f.write_char(fill));
  return Ok();
}

// Writes integer_part[.fraction digits]suffix with the prefix; see
// Debug<Duration>.
Result fmt_decimal(Formatter& f, u64 integer_part, u32 fractional_part, u32 divisor, str prefix,
                   str suffix, usize suffix_chars) {
  // Prefilled with zeros because the digit loop stops once the fraction is used up: 1.5 at
  // precision 3 stores only the 5 and prints "500".
  char buf[9] = {'0', '0', '0', '0', '0', '0', '0', '0', '0'};
  Option<usize> precision = f.precision();
  usize limit = precision.is_some() ? precision.unwrap_unchecked() : 9;
  if (limit > 9) limit = 9;
  usize pos = 0;
  while (fractional_part > 0 && pos < limit) {
    buf[pos] = static_cast<char>('0' + fractional_part / divisor);
    fractional_part %= divisor;
    divisor /= 10;
    ++pos;
  }

  // Round half up on the first digit that was cut off.
  bool integer_overflow = false;
  // The test for a nonzero rest matters: after nine digits divisor is 0, and an exact value would
  // otherwise round up. 1.999 s at precision 2 leaves 9'000'000 against 5'000'000, so "99" carries
  // to "00" and the integer part becomes 2.
  if (fractional_part > 0 && fractional_part >= divisor * 5) {
    bool carry = true;
    usize rev = pos;
    while (carry && rev > 0) {
      --rev;
      if (buf[rev] < '9') {
        ++buf[rev];
        carry = false;
      } else {
        buf[rev] = '0';
      }
    }
    if (carry) {
      if (integer_part == ~u64(0)) integer_overflow = true;
      else ++integer_part;
    }
  }

  // end counts the digits taken from buf, at most 9; frac_width is the full requested count, and
  // emit writes the difference as literal zeros.
  usize end = precision.is_some() ? (precision.unwrap_unchecked() < 9 ? precision.unwrap_unchecked() : 9) : pos;
  usize frac_width = precision.is_some() ? precision.unwrap_unchecked() : pos;

  auto emit = [&]() -> Result {
    KTL_TRY(f.write_str(prefix));
    if (integer_overflow) {
      // This is 2^64, the result of rounding up the largest u64, which integer_part cannot hold.
      KTL_TRY(f.write_str("18446744073709551616"));
    } else {
      u8 digits[24];
      KTL_TRY(f.write_str(fmt_u64(integer_part, digits, sizeof digits)));
    }
    if (end > 0) {
      KTL_TRY(f.write_str("."));
      KTL_TRY(f.write_str(str::from_utf8_unchecked(buf, end)));
      for (usize i = end; i < frac_width; ++i) KTL_TRY(f.write_str("0"));
    }
    return f.write_str(suffix);
  };

  Option<usize> width = f.width();
  if (width.is_none()) return emit();
  // Width counts characters, not bytes: the micro sign takes two bytes in UTF-8, so suffix_chars
  // is passed separately.
  usize actual = prefix.len() + suffix_chars + (integer_overflow ? 20 : decimal_digits(integer_part));
  if (end > 0) actual += 1 + frac_width;
  usize w = width.unwrap_unchecked();
  if (w <= actual) return emit();
  usize padding = w - actual;
  Option<Alignment> align = f.align();
  Alignment a = align.is_some() ? align.unwrap_unchecked() : Alignment::Left;
  // Centring puts the odd fill character after the text: padding 5 gives 2 before and 3 after.
  usize before = a == Alignment::Left ? 0 : a == Alignment::Right ? padding : padding / 2;
  char32_t fill = f.fill();
  KTL_TRY(write_fill(f, fill, before));
  KTL_TRY(emit());
  return write_fill(f, fill, padding - before);
}

struct KindName {
  str text;
};

}  // namespace

// Writes the text verbatim. The specialisation must be declared before the debug_struct call below
// uses it.
template <>
struct Debug<KindName> {
  static Result fmt(const KindName& k, Formatter& f) { return f.write_str(k.text); }
};

Result Debug<time::Duration>::fmt(const time::Duration& d, Formatter& f) {
  str prefix = f.sign_plus() ? str("+") : str("");
  u64 secs = d.as_secs();
  u32 nanos = d.subsec_nanos();
  // The unit is fixed before rounding, so 999.9 ms at precision 0 prints "1000ms", not "1s". Each
  // divisor is a tenth of its unit in nanoseconds, the weight of the first fraction digit.
  if (secs > 0) return fmt_decimal(f, secs, nanos, 100'000'000, prefix, "s", 1);
  if (nanos >= time::Duration::NANOS_PER_MILLI)
    return fmt_decimal(f, nanos / time::Duration::NANOS_PER_MILLI, nanos % time::Duration::NANOS_PER_MILLI,
                       100'000, prefix, "ms", 2);
  if (nanos >= time::Duration::NANOS_PER_MICRO)
    return fmt_decimal(f, nanos / time::Duration::NANOS_PER_MICRO, nanos % time::Duration::NANOS_PER_MICRO,
                       100, prefix, "\u00B5s", 2);
  // Nothing is finer than a nanosecond, so the fraction is zero; a zero span ends up here as
  // "0ns".
  return fmt_decimal(f, nanos, 0, 1, prefix, "ns", 2);
}

Result Display<time::TryFromFloatSecsError>::fmt(const time::TryFromFloatSecsError& e, Formatter& f) {
  return f.pad(e.description());
}

Result Debug<time::TryFromFloatSecsError>::fmt(const time::TryFromFloatSecsError& e, Formatter& f) {
  str kind = e.kind() == time::TryFromFloatSecsError::Kind::Negative ? str("Negative") : str("OverflowOrNan");
  return f.debug_struct("TryFromFloatSecsError").field("kind", KindName{kind}).finish();
}

}  // namespace ktl::fmt
