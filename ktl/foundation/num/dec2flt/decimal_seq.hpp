// DecimalSeq: an arbitrary-precision decimal of up to 768 digits with exact
// shifts by powers of two; the always-correct slow path of the float parser.
#pragma once
#include "ktl/foundation/num/dec2flt/common.hpp"
#include "ktl/foundation/prim.hpp"

namespace ktl::num::dec2flt {

struct KTL_API DecimalSeq {
  static constexpr usize MAX_DIGITS = 768;
  static constexpr usize MAX_DIGITS_WITHOUT_OVERFLOW = 19;
  static constexpr i32 DECIMAL_POINT_RANGE = 2047;

  usize num_digits = 0;    // may exceed MAX_DIGITS while parsing
  i32 decimal_point = 0;   // value = 0.digits * 10^decimal_point
  bool truncated = false;  // non-zero digits were dropped
  u8 digits[MAX_DIGITS] = {};

  void try_add_digit(u8 digit) {
    if (num_digits < MAX_DIGITS) digits[num_digits] = digit;
    ++num_digits;
  }
  // Drops trailing zero digits.
  void trim() {
    while (num_digits != 0 && digits[num_digits - 1] == 0) --num_digits;
  }
  // The integer part, rounded half to even (u64::MAX when too large).
  u64 round() const;
  // Multiplies / divides by 2^shift (shift <= 60).
  void left_shift(usize shift);
  void right_shift(usize shift);
};

// Reads a number that parse_number accepted (sign removed).
KTL_API DecimalSeq parse_decimal_seq(const u8* s, usize len);

// The correctly rounded value of such a number, via DecimalSeq.
template <class F>
BiasedFp parse_long_mantissa(const u8* s, usize len);

}  // namespace ktl::num::dec2flt
