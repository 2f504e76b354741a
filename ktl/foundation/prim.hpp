// Primitive names shared by the whole library.
#pragma once
#include "ktl/foundation/toolchain.hpp"

#include <cstddef>
#include <cstdint>

namespace ktl {

// Fixed-width integers, the pointer-sized usize and isize, and the floats.
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;
__extension__ typedef __int128 i128;
using usize = std::size_t;
using isize = std::ptrdiff_t;
using f32 = float;
using f64 = double;

// IEEE 754 binary16, kept as its bits; arithmetic happens after decoding.
struct f16 {
  u16 bits;  // Sign, 5 exponent bits, 10 fraction bits.
  friend constexpr bool operator==(f16, f16) = default;
};

}  // namespace ktl

// Exported symbols: the runtime entry points and the public C++ API.
#define KTL_API __attribute__((visibility("default")))
// Out-of-line, rarely taken paths (panics, error formatting).
#define KTL_COLD __attribute__((cold, noinline))

#include "ktl/foundation/lifetime.hpp"  // KTL_LIFETIME_BOUND and the deleted-overload tags
