// Decimal text to f16, f32 and f64, correctly rounded (ties to even).
// Accepted: an optional sign, digits with an optional '.', an optional
// exponent 'e'/'E' with optional sign; or "inf", "infinity", "nan" in any
// case. Out-of-range values become infinity or zero.
//
//   ktl::num::dec2flt::dec2flt<ktl::f64>("2.5e-3").unwrap();   // 0.0025
//   ktl::num::dec2flt::dec2flt<ktl::f32>("-inf").unwrap();     // -infinity
//   ktl::num::dec2flt::dec2flt<ktl::f64>("1e").is_err();       // invalid float literal
#pragma once
#include "ktl/foundation/num/error.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::num::dec2flt {

// The float of `s` or ParseFloatError (Empty for "", Invalid otherwise).
template <class F>
KTL_API Result<F, ParseFloatError> dec2flt(str s);

// f64 to f16, rounded to nearest, ties to even.
KTL_API f16 f16_from_f64(f64 v);
// The exact value of an f16.
KTL_API f64 f16_to_f64(f16 v);

}  // namespace ktl::num::dec2flt
