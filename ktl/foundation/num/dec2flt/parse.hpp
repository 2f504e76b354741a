// The syntax scan of the float parser: a decimal number with up to 19
// significant digits and a decimal exponent, or inf, infinity and nan.
#pragma once
#include "ktl/foundation/prim.hpp"

namespace ktl::num::dec2flt {

struct Number {
  i64 exponent;
  u64 mantissa;
  bool negative;
  bool many_digits;
};

// Scans the whole of s[0..len) (sign already removed); false when it is not
// a decimal number.
KTL_API bool parse_number(const u8* s, usize len, Number* out);

// "inf", "infinity" or "nan" in any letter case: 1 infinity, 2 NaN, 0 none.
int parse_inf_nan(const u8* s, usize len);

}  // namespace ktl::num::dec2flt
