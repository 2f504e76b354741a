// The slow path after Nigel Tao's "simple decimal conversion" (used by the
// Wuffs library): exact decimal shifting until the binary exponent is known.
#include "ktl/foundation/num/dec2flt/decimal_seq.hpp"

#include "ktl/foundation/num/tables.hpp"

namespace ktl::num::dec2flt {

namespace {

inline bool is_digit(u8 c) { return static_cast<u8>(c - '0') < 10; }

// How many leading digits a left shift by `shift` bits adds.
usize number_of_digits_decimal_left_shift(const DecimalSeq& d, usize shift) {
  // Masking keeps both lookups at index 64 or below. The next entry is read too because its low
  // bits mark where this entry's run of digits ends.
  shift &= 63;
  u16 x_a = tables::LEFT_SHIFT_TABLE[shift];
  u16 x_b = tables::LEFT_SHIFT_TABLE[shift + 1];
  usize num_new_digits = x_a >> 11;
  usize pow5_a = x_a & 0x7FF;
  usize pow5_b = x_b & 0x7FF;
  const u8* pow5 = tables::LEFT_SHIFT_POW5 + pow5_a;
  for (usize i = 0; i < pow5_b - pow5_a; ++i) {
    // Doubling 4 gives 8 but doubling 5 gives 10, so the count depends on how the digits compare
    // with a threshold. Digits that run out first, or are smaller at the first difference, lie
    // below it and add one digit fewer.
    if (i == d.num_digits) return num_new_digits - 1;
    if (d.digits[i] == pow5[i]) continue;
    if (d.digits[i] < pow5[i]) return num_new_digits - 1;
    return num_new_digits;
  }
  return num_new_digits;
}

}  // namespace

u64 DecimalSeq::round() const {
  // A negative decimal_point means a value below 0.1, which rounds to 0. At exactly 0 the value
  // may still round up, as 0.7 does to 1.
  if (num_digits == 0 || decimal_point < 0) return 0;
  if (decimal_point >= 18) return ~u64(0);
  usize dp = static_cast<usize>(decimal_point);
  u64 n = 0;
  for (usize i = 0; i < dp; ++i) {
    n *= 10;
    if (i < num_digits) n += digits[i];
  }
  bool round_up = false;
  if (dp < num_digits) {
    round_up = digits[dp] >= 5;
    if (digits[dp] == 5 && dp + 1 == num_digits) {
      // Exactly half: to even, unless dropped digits make it more.
      round_up = truncated || (dp != 0 && (digits[dp - 1] & 1) != 0);
    }
  }
  return n + (round_up ? 1 : 0);
}

// Goes from the last digit to the first, with writing never behind reading, so no unread digit is
// overwritten. For {5} at decimal_point 1 and shift 1, n = 10 puts 0 in slot 1 and the carry 1 in
// slot 0; decimal_point becomes 2 and trim leaves {1}, which is 10.
void DecimalSeq::left_shift(usize shift) {
  if (num_digits == 0) return;
  usize num_new_digits = number_of_digits_decimal_left_shift(*this, shift);
  usize read_index = num_digits;
  usize write_index = num_digits + num_new_digits;
  u64 n = 0;
  while (read_index != 0) {
    --read_index;
    --write_index;
    // With shift at most 60, digit and carry together stay below 10 * 2^60, which fits a u64.
    n += u64(digits[read_index]) << shift;
    u64 quotient = n / 10;
    u64 remainder = n - 10 * quotient;
    // A digit past the buffer is lost, and a non-zero one must set truncated so that round can
    // tell an exact half from slightly more.
    if (write_index < MAX_DIGITS) digits[write_index] = static_cast<u8>(remainder);
    else if (remainder > 0) truncated = true;
    n = quotient;
  }
  while (n > 0) {
    --write_index;
    u64 quotient = n / 10;
    u64 remainder = n - 10 * quotient;
    if (write_index < MAX_DIGITS) digits[write_index] = static_cast<u8>(remainder);
    else if (remainder > 0) truncated = true;
    n = quotient;
  }
  num_digits += num_new_digits;
  if (num_digits > MAX_DIGITS) num_digits = MAX_DIGITS;
  decimal_point += static_cast<i32>(num_new_digits);
  trim();
}

// Long division from the front: n takes in digits until the first quotient digit appears. For {4}
// at decimal_point 1 and shift 3, 4 is too small but 40 >> 3 is 5; read_index is then 2, so
// decimal_point drops to 0 and the result is 0.5.
void DecimalSeq::right_shift(usize shift) {
  usize read_index = 0;
  usize write_index = 0;
  u64 n = 0;
  while ((n >> shift) == 0) {
    if (read_index < num_digits) {
      n = 10 * n + digits[read_index];
      ++read_index;
    } else if (n == 0) {
      return;
    } else {
      while ((n >> shift) == 0) {
        n *= 10;
        ++read_index;
      }
      break;
    }
  }
  decimal_point -= static_cast<i32>(read_index) - 1;
  if (decimal_point < -DECIMAL_POINT_RANGE) {
    num_digits = 0;
    decimal_point = 0;
    truncated = false;
    return;
  }
  const u64 mask = (u64(1) << shift) - 1;
  while (read_index < num_digits) {
    u8 new_digit = static_cast<u8>(n >> shift);
    n = 10 * (n & mask) + digits[read_index];
    ++read_index;
    digits[write_index++] = new_digit;
  }
  // The input is used up, but the remainder still yields digits; division by a power of two always
  // ends.
  while (n > 0) {
    u8 new_digit = static_cast<u8>(n >> shift);
    n = 10 * (n & mask);
    if (write_index < MAX_DIGITS) digits[write_index++] = new_digit;
    else if (new_digit > 0) truncated = true;
  }
  num_digits = write_index;
  trim();
}

DecimalSeq parse_decimal_seq(const u8* s, usize len) {
  DecimalSeq d;
  const u8* p = s;
  const u8* end = s + len;
  const u8* start = p;
  while (p < end && *p == '0') ++p;
  auto parse_digits = [&] {
    while (end - p >= 8 && d.num_digits + 8 < DecimalSeq::MAX_DIGITS) {
      u64 v = read_u64le(p);
      if (!is_8digits(v)) break;
      u64 digits = v - 0x3030'3030'3030'3030;
      std::memcpy(d.digits + d.num_digits, &digits, 8);
      d.num_digits += 8;
      p += 8;
    }
    while (p < end && is_digit(*p)) {
      d.try_add_digit(*p - '0');
      ++p;
    }
  };
  parse_digits();
  if (p < end && *p == '.') {
    ++p;
    const u8* first = p;
    if (d.num_digits == 0) {
      while (p < end && *p == '0') ++p;
    }
    parse_digits();
    // Minus the places after the dot, skipped zeros included; the digit count is added below.
    // 0.005 gives -3 + 1 = -2, meaning 0.5 * 10^-2.
    d.decimal_point = static_cast<i32>(first - p);
  }
  if (d.num_digits != 0) {
    // Trailing zeros are no digits.
    usize n_trailing_zeros = 0;
    // Scans the text, not the buffer, because digits beyond MAX_DIGITS were counted but not
    // stored. For 12.50, decimal_point goes from -2 to -1 for the zero, then to 2 for the three
    // digits left: 0.125 * 10^2.
    for (const u8* q = p; q > start; --q) {
      u8 c = q[-1];
      if (c == '0') ++n_trailing_zeros;
      else if (c != '.') break;
    }
    d.decimal_point += static_cast<i32>(n_trailing_zeros);
    d.num_digits -= n_trailing_zeros;
    d.decimal_point += static_cast<i32>(d.num_digits);
    if (d.num_digits > DecimalSeq::MAX_DIGITS) {
      d.truncated = true;
      d.num_digits = DecimalSeq::MAX_DIGITS;
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool neg_exp = false;
    if (p < end && (*p == '-' || *p == '+')) {
      neg_exp = *p == '-';
      ++p;
    }
    i32 exp_num = 0;
    while (p < end && is_digit(*p)) {
      if (exp_num < 0x10000) exp_num = 10 * exp_num + (*p - '0');
      ++p;
    }
    d.decimal_point += neg_exp ? -exp_num : exp_num;
  }
  for (usize i = d.num_digits; i < DecimalSeq::MAX_DIGITS_WITHOUT_OVERFLOW; ++i) d.digits[i] = 0;
  return d;
}

// Scales the decimal by powers of two into [0.5, 1) and gathers those powers in exp2, then shifts
// the mantissa bits into the integer part and rounds once. For 10, a right shift by 6 gives
// 0.15625 and a left shift by 2 gives 0.625, so exp2 is 4, then 3: 1.25 * 2^3.
template <class F>
BiasedFp parse_long_mantissa(const u8* s, usize len) {
  using I = FloatInfo<F>;
  constexpr usize MAX_SHIFT = 60;
  constexpr usize NUM_POWERS = 19;
  constexpr u8 POWERS[NUM_POWERS] = {0,  3,  6,  9,  13, 16, 19, 23, 26, 29,
                                     33, 36, 39, 43, 46, 49, 53, 56, 59};
  auto get_shift = [&](usize n) -> usize { return n < NUM_POWERS ? POWERS[n] : MAX_SHIFT; };
  const BiasedFp fp_zero{0, 0};
  const BiasedFp fp_inf{0, I::INFINITE_POWER};

  DecimalSeq d = parse_decimal_seq(s, len);
  // These bounds suit f64, the widest type: below 10^-325 it rounds to zero, and from 10^309 up it
  // is infinite. Narrower types are settled by the exponent checks further down.
  if (d.num_digits == 0 || d.decimal_point < -324) return fp_zero;
  if (d.decimal_point >= 310) return fp_inf;

  i32 exp2 = 0;
  while (d.decimal_point > 0) {
    usize shift = get_shift(static_cast<usize>(d.decimal_point));
    d.right_shift(shift);
    if (d.decimal_point < -DecimalSeq::DECIMAL_POINT_RANGE) return fp_zero;
    exp2 += static_cast<i32>(shift);
  }
  while (d.decimal_point <= 0) {
    usize shift;
    if (d.decimal_point == 0) {
      u8 first = d.digits[0];
      if (first >= 5) break;
      // A first digit of 1 allows two doublings and 2 to 4 only one, so the value can't reach 1.
      shift = first < 2 ? 2 : 1;
    } else {
      shift = get_shift(static_cast<usize>(-d.decimal_point));
    }
    d.left_shift(shift);
    if (d.decimal_point > DecimalSeq::DECIMAL_POINT_RANGE) return fp_inf;
    exp2 -= static_cast<i32>(shift);
  }
  // The value is now in [0.5, 1) * 2^exp2; the mantissa is in [1, 2).
  exp2 -= 1;
  // Too small for a normal float: the exponent is held at MINIMUM_EXPONENT + 1 and the value
  // halved to match, which costs the mantissa its leading one.
  while (I::MINIMUM_EXPONENT + 1 > exp2) {
    usize n = static_cast<usize>(I::MINIMUM_EXPONENT + 1 - exp2);
    if (n > MAX_SHIFT) n = MAX_SHIFT;
    d.right_shift(n);
    exp2 += static_cast<i32>(n);
  }
  if (exp2 - I::MINIMUM_EXPONENT >= I::INFINITE_POWER) return fp_inf;

  d.left_shift(I::MANTISSA_EXPLICIT_BITS + 1);
  u64 mantissa = d.round();
  if (mantissa >= (u64(1) << (I::MANTISSA_EXPLICIT_BITS + 1))) {
    // Rounding carried into a new bit.
    d.right_shift(1);
    exp2 += 1;
    mantissa = d.round();
    if (exp2 - I::MINIMUM_EXPONENT >= I::INFINITE_POWER) return fp_inf;
  }
  i32 power2 = exp2 - I::MINIMUM_EXPONENT;
  // Without the leading one the value is subnormal, so the biased exponent goes from 1 to 0.
  if (mantissa < (u64(1) << I::MANTISSA_EXPLICIT_BITS)) power2 -= 1;
  mantissa &= (u64(1) << I::MANTISSA_EXPLICIT_BITS) - 1;
  return BiasedFp{mantissa, power2};
}

template BiasedFp parse_long_mantissa<f16>(const u8*, usize);
template BiasedFp parse_long_mantissa<f32>(const u8*, usize);
template BiasedFp parse_long_mantissa<f64>(const u8*, usize);

}  // namespace ktl::num::dec2flt
