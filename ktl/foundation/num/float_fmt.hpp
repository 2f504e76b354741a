// Formatting of f16, f32 and f64: Display (fixed notation), Debug (fixed or,
// for very large and very small values, exponential), LowerExp and UpperExp.
// Without a precision the digits are the shortest that read back as the same
// value; with a precision they are correctly rounded (ties to even).
//
//   ktl::format("{}", 1.0);        // "1"
//   ktl::format("{:?}", 1.0);      // "1.0"
//   ktl::format("{:?}", 1e16);     // "1e16"
//   ktl::format("{:.2}", 0.125);   // "0.12"
//   ktl::format("{:e}", 1234.5);   // "1.2345e3"
//   ktl::format("{:07.1}", -1.5);  // "-0001.5"
#pragma once
#include "ktl/foundation/fmt/core.hpp"

namespace ktl::fmt {

#define KTL_FLOAT_FMT_DECLARE(T)   \
  KTL_FMT_DECLARE_TRAIT(Display, T)  \
  KTL_FMT_DECLARE_TRAIT(Debug, T)    \
  KTL_FMT_DECLARE_TRAIT(LowerExp, T) \
  KTL_FMT_DECLARE_TRAIT(UpperExp, T)
KTL_FLOAT_FMT_DECLARE(f16)
KTL_FLOAT_FMT_DECLARE(f32)
KTL_FLOAT_FMT_DECLARE(f64)
#undef KTL_FLOAT_FMT_DECLARE

}  // namespace ktl::fmt
