// Dragon: the always-correct digit generators on Big32x40.
#pragma once
#include "ktl/foundation/num/flt2dec/flt2dec.hpp"

namespace ktl::num::flt2dec::strategy::dragon {

// floor((bits(mant) + exp) * log10 2): at most one below the exponent k
// with 10^(k-1) <= mant * 2^exp < 10^k, never above it.
constexpr i16 estimate_scaling_factor(u64 mant, i16 exp) {
  i64 nbits = 64 - __builtin_clzll(mant);
  return static_cast<i16>(((nbits + exp) * 1292913986) >> 32);
}

KTL_API Digits format_shortest(const Decoded& d, u8* buf, usize buf_len);
KTL_API Digits format_exact(const Decoded& d, u8* buf, usize buf_len, i16 limit);

}  // namespace ktl::num::flt2dec::strategy::dragon
