// Shared pieces of the decimal-to-float pipeline: per-format constants, the
// biased binary result and the 8-digits-at-a-time helpers.
#pragma once
#include <cstring>

#include "ktl/foundation/prim.hpp"

namespace ktl::num::dec2flt {

// A result as mantissa (without the hidden bit) and biased exponent; a
// negative exponent means "not decided, run the slow path".
struct BiasedFp {
  u64 f;
  i32 e;
  friend constexpr bool operator==(BiasedFp, BiasedFp) = default;
};

template <class F>
struct FloatInfo;

template <>
struct FloatInfo<f64> {
  static constexpr u32 MANTISSA_EXPLICIT_BITS = 52;
  static constexpr i32 MINIMUM_EXPONENT = -1023;
  static constexpr i32 INFINITE_POWER = 0x7FF;
  static constexpr u32 SIGN_INDEX = 63;
  static constexpr i64 MIN_EXPONENT_FAST_PATH = -22;
  static constexpr i64 MAX_EXPONENT_FAST_PATH = 22;
  static constexpr i64 MAX_EXPONENT_DISGUISED_FAST_PATH = 37;
  static constexpr u64 MAX_MANTISSA_FAST_PATH = u64(2) << 52;
  static constexpr i64 SMALLEST_POWER_OF_TEN = -342;
  static constexpr i64 LARGEST_POWER_OF_TEN = 308;
  static constexpr i64 MIN_EXPONENT_ROUND_TO_EVEN = -4;
  static constexpr i64 MAX_EXPONENT_ROUND_TO_EVEN = 23;
};
template <>
struct FloatInfo<f32> {
  static constexpr u32 MANTISSA_EXPLICIT_BITS = 23;
  static constexpr i32 MINIMUM_EXPONENT = -127;
  static constexpr i32 INFINITE_POWER = 0xFF;
  static constexpr u32 SIGN_INDEX = 31;
  static constexpr i64 MIN_EXPONENT_FAST_PATH = -10;
  static constexpr i64 MAX_EXPONENT_FAST_PATH = 10;
  static constexpr i64 MAX_EXPONENT_DISGUISED_FAST_PATH = 17;
  static constexpr u64 MAX_MANTISSA_FAST_PATH = u64(2) << 23;
  static constexpr i64 SMALLEST_POWER_OF_TEN = -65;
  static constexpr i64 LARGEST_POWER_OF_TEN = 38;
  static constexpr i64 MIN_EXPONENT_ROUND_TO_EVEN = -17;
  static constexpr i64 MAX_EXPONENT_ROUND_TO_EVEN = 10;
};
template <>
struct FloatInfo<f16> {
  static constexpr u32 MANTISSA_EXPLICIT_BITS = 10;
  static constexpr i32 MINIMUM_EXPONENT = -15;
  static constexpr i32 INFINITE_POWER = 0x1F;
  static constexpr u32 SIGN_INDEX = 15;
  static constexpr i64 MIN_EXPONENT_FAST_PATH = -4;
  static constexpr i64 MAX_EXPONENT_FAST_PATH = 4;
  static constexpr i64 MAX_EXPONENT_DISGUISED_FAST_PATH = 7;
  static constexpr u64 MAX_MANTISSA_FAST_PATH = u64(2) << 10;
  static constexpr i64 SMALLEST_POWER_OF_TEN = -27;
  static constexpr i64 LARGEST_POWER_OF_TEN = 4;
  static constexpr i64 MIN_EXPONENT_ROUND_TO_EVEN = -22;
  static constexpr i64 MAX_EXPONENT_ROUND_TO_EVEN = 5;
};

inline u64 read_u64le(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;  // x86-64 is little-endian
}

// Whether the 8 bytes are all ASCII digits.
constexpr bool is_8digits(u64 v) {
  u64 a = v + 0x4646'4646'4646'4646;
  u64 b = v - 0x3030'3030'3030'3030;
  return ((a | b) & 0x8080'8080'8080'8080) == 0;
}

// The value of 8 ASCII digits (first byte most significant).
constexpr u32 parse_8digits(u64 v) {
  constexpr u64 MASK = 0x0000'00FF'0000'00FF;
  constexpr u64 MUL1 = 0x000F'4240'0000'0064;  // 100 + (1000000 << 32)
  constexpr u64 MUL2 = 0x0000'2710'0000'0001;  // 1 + (10000 << 32)
  v -= 0x3030'3030'3030'3030;
  v = v * 10 + (v >> 8);  // pairs of digits
  u64 v1 = (v & MASK) * MUL1;
  u64 v2 = ((v >> 16) & MASK) * MUL2;
  return static_cast<u32>((v1 + v2) >> 32);
}

}  // namespace ktl::num::dec2flt
