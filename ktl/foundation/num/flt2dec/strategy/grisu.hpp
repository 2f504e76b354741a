// Grisu: the fast digit generators on 64-bit software floats and cached
// powers of ten. Both return false (decline) when they cannot prove the
// result correct; the caller then runs Dragon.
#pragma once
#include "ktl/foundation/num/diy_float.hpp"
#include "ktl/foundation/num/flt2dec/flt2dec.hpp"

namespace ktl::num::flt2dec::strategy::grisu {

inline constexpr i16 ALPHA = -60;
inline constexpr i16 GAMMA = -32;

// The cached power 10^k whose binary exponent lies in [alpha, gamma]; k is
// stored in *k.
KTL_API diy_float::Fp cached_power(i16 alpha, i16 gamma, i16* k);
// Index into CACHED_POW10 for the window's upper end gamma.
constexpr i32 cached_power_index(i16 gamma) { return (i32(gamma) + 1087) * 80 / 2126; }

// The largest power of ten not above x (x > 0): its exponent and value.
KTL_API u32 max_pow10_no_more_than(u32 x, u32* ten_kappa);

KTL_API bool format_shortest_opt(const Decoded& d, u8* buf, usize buf_len, Digits* out);
KTL_API bool format_exact_opt(const Decoded& d, u8* buf, usize buf_len, i16 limit, Digits* out);

}  // namespace ktl::num::flt2dec::strategy::grisu
