// Decoding of f16, f32 and f64 into the form both digit generators take:
// the value m * 2^e and the distances to the midpoints of its neighbours.
//
//   auto d = ktl::num::flt2dec::decode(0.1);
//   if (d.kind == ktl::num::flt2dec::FullDecoded::Finite) use(d.finite);
#pragma once
#include <cstring>

#include "ktl/foundation/prim.hpp"

namespace ktl::num::flt2dec {

// A finite non-zero value: it is mant * 2^exp, and every value strictly
// between (mant - minus) * 2^exp and (mant + plus) * 2^exp (and the bounds
// themselves when inclusive) rounds to it.
struct Decoded {
  u64 mant;
  u64 minus;
  u64 plus;
  i16 exp;
  bool inclusive;
};

enum class FullDecoded : u8 { Nan, Infinite, Zero, Finite };

struct DecodedValue {
  bool negative;
  FullDecoded kind;
  Decoded finite;  // meaningful for Finite only
};

namespace detail {
// The common rule over a type's fields: `frac` explicit bits, biased `bexp`.
constexpr DecodedValue decode_fields(bool negative, u64 frac, u32 bexp, u32 frac_bits,
                                     u32 max_bexp, i32 bias) {
  DecodedValue r{negative, FullDecoded::Zero, Decoded{0, 0, 0, 0, false}};
  if (bexp == max_bexp) {
    r.kind = frac == 0 ? FullDecoded::Infinite : FullDecoded::Nan;
    return r;
  }
  const i32 shift = bias + static_cast<i32>(frac_bits);  // exponent of the unit bit
  if (bexp == 0) {
    if (frac == 0) return r;
    // Subnormal: the integer decoding doubles the mantissa.
    r.kind = FullDecoded::Finite;
    r.finite = Decoded{frac << 1, 1, 1, static_cast<i16>(-shift), (frac & 1) == 0};
    return r;
  }
  u64 mant = frac | (u64(1) << frac_bits);
  i32 e = static_cast<i32>(bexp) - shift;
  r.kind = FullDecoded::Finite;
  if (frac == 0) {
    // The neighbour below is half as far away as the one above.
    r.finite = Decoded{mant << 2, 1, 2, static_cast<i16>(e - 2), true};
  } else {
    r.finite = Decoded{mant << 1, 1, 1, static_cast<i16>(e - 1), (mant & 1) == 0};
  }
  return r;
}
}  // namespace detail

inline DecodedValue decode(f64 v) {
  u64 bits;
  std::memcpy(&bits, &v, 8);
  return detail::decode_fields(bits >> 63, bits & ((u64(1) << 52) - 1), (bits >> 52) & 0x7FF, 52,
                               0x7FF, 1023);
}
inline DecodedValue decode(f32 v) {
  u32 bits;
  std::memcpy(&bits, &v, 4);
  return detail::decode_fields(bits >> 31, bits & ((u32(1) << 23) - 1), (bits >> 23) & 0xFF, 23,
                               0xFF, 127);
}
inline DecodedValue decode(f16 v) {
  u32 bits = v.bits;
  return detail::decode_fields(bits >> 15, bits & 0x3FF, (bits >> 10) & 0x1F, 10, 0x1F, 15);
}

}  // namespace ktl::num::flt2dec
