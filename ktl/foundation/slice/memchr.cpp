/*
 * Searches bytewise up to an 8-byte boundary, then 16 bytes per step, then bytewise again. The
 * word test only tells that a pair of words holds a match; the closing byte loop finds its index.
 */
#include "ktl/foundation/slice/memchr.hpp"

#include <cstring>

namespace ktl::slice {

namespace {
constexpr u64 LO = 0x0101'0101'0101'0101ull;
constexpr u64 HI = 0x8080'8080'8080'8080ull;

inline u64 load(const u8* p) {
  u64 w;
  std::memcpy(&w, p, 8);
  return w;
}
// Some lane of x is zero.
inline bool contains_zero_byte(u64 x) { return ((x - LO) & ~x & HI) != 0; }
}  // namespace

Option<usize> memchr_aligned(u8 x, Slice<const u8> text) {
  const u8* p = text.as_ptr();
  usize len = text.len();
  usize offset = (8 - (reinterpret_cast<usize>(p) & 7)) & 7;
  if (offset > len) offset = len;
  for (usize i = 0; i < offset; ++i)
    if (p[i] == x) return i;

  usize i = offset;
  // Also keeps len - 16 below from wrapping around.
  if (len - i >= 16) {
    // Multiplying copies x into all eight lanes, so XOR turns each matching byte into zero.
    u64 repeated = LO * x;
    while (i <= len - 16) {
      u64 u = load(p + i) ^ repeated;
      u64 v = load(p + i + 8) ^ repeated;
      if (contains_zero_byte(u) || contains_zero_byte(v)) break;
      i += 16;
    }
  }
  for (; i < len; ++i)
    if (p[i] == x) return i;
  return None;
}

Option<usize> memrchr(u8 x, Slice<const u8> text) {
  const u8* p = text.as_ptr();
  usize len = text.len();
  // The aligned middle is [prefix, len - suffix).
  usize prefix = (8 - (reinterpret_cast<usize>(p) & 7)) & 7;
  if (prefix > len) prefix = len;
  // Leaves a multiple of 16 between prefix and end: with prefix 5 and len 40, suffix is 3 and end
  // is 37.
  usize suffix = (len - prefix) % 16;
  usize end = len - suffix;
  for (usize i = len; i > end; --i)
    if (p[i - 1] == x) return i - 1;

  u64 repeated = LO * x;
  while (end >= prefix + 16) {
    u64 u = load(p + end - 16) ^ repeated;
    u64 v = load(p + end - 8) ^ repeated;
    if (contains_zero_byte(u) || contains_zero_byte(v)) break;
    end -= 16;
  }
  for (usize i = end; i > 0; --i)
    if (p[i - 1] == x) return i - 1;
  return None;
}

}  // namespace ktl::slice
