// Eisel-Lemire: w * 10^q correctly rounded from one or two 64x64-bit
// products with a 128-bit power of five (Lemire, "Number Parsing at a
// Gigabyte per Second").
#pragma once
#include "ktl/foundation/num/dec2flt/common.hpp"

namespace ktl::num::dec2flt {

// The result, or a negative exponent when it cannot be decided here.
template <class F>
BiasedFp compute_float(i64 q, u64 w);

}  // namespace ktl::num::dec2flt
