// Fp: a software float of a 64-bit significand and a binary exponent, the
// working number of the Grisu strategies.
//
//   ktl::num::diy_float::Fp a{1ull << 63, -63};   // 1.0
//   auto b = a.mul(a).normalize();
#pragma once
#include "ktl/foundation/prim.hpp"

namespace ktl::num::diy_float {

struct Fp {
  u64 f;
  i16 e;

  // The high 64 bits of the 128-bit product, rounded half up; exponents add
  // (plus 64 for the dropped low word).
  constexpr Fp mul(Fp other) const {
    u128 p = static_cast<u128>(f) * other.f + (static_cast<u128>(1) << 63);
    return Fp{static_cast<u64>(p >> 64), static_cast<i16>(e + other.e + 64)};
  }
  // Shifts f left until its top bit is set. f must be non-zero.
  constexpr Fp normalize() const {
    int lz = __builtin_clzll(f);
    return Fp{f << lz, static_cast<i16>(e - lz)};
  }
  // Shifts f left so the exponent becomes `e2` (which must not lose bits).
  constexpr Fp normalize_to(i16 e2) const {
    int edelta = e - e2;
    return Fp{f << edelta, e2};
  }
};

}  // namespace ktl::num::diy_float
