/*
 * Counts characters by counting the bytes that do not continue one, since a UTF-8 character has
 * exactly one such byte. Short texts go byte by byte; longer ones are split into an unaligned
 * head, a run of aligned words and a tail. Word results gather in eight byte-wide lanes, which are
 * summed after a bounded number of words and then start again from zero.
 */
#include "ktl/foundation/str/count.hpp"

#include <cstring>

namespace ktl::detail {

namespace {
constexpr usize UNROLL_INNER = 4;
// 192 words add at most 192 to a lane, so no lane overflows its byte.
constexpr usize CHUNK_WORDS = 192;
constexpr u64 LSB = 0x0101'0101'0101'0101ull;
constexpr u64 SKIP_ODD = 0x00FF'00FF'00FF'00FFull;

inline u64 load(const u8* p) {
  u64 w;
  std::memcpy(&w, p, 8);
  return w;
}
// A 1 in each lane whose byte is not a continuation byte.
inline u64 contains_non_continuation_byte(u64 w) { return ((~w >> 7) | (w >> 6)) & LSB; }
// The sum of the eight lanes.
inline usize sum_bytes_in_usize(u64 acc) {
  // Neighbouring lanes are added first, giving four 16-bit sums of at most 384; the multiplication
  // gathers them in the top 16 bits, where at most 1536 fits.
  u64 pair = (acc & SKIP_ODD) + ((acc >> 8) & SKIP_ODD);
  return static_cast<usize>((pair * 0x0001'0001'0001'0001ull) >> 48);
}
}  // namespace

usize count_chars(str s) {
  const u8* p = s.as_ptr();
  usize n = s.len();
  if (n < 32) return char_count_general_case(p, n);

  // An address ending in 5 gives a head of 3 bytes, an aligned one gives 0.
  usize head = (8 - (reinterpret_cast<usize>(p) & 7)) & 7;
  usize words = (n - head) / 8;
  usize tail = (n - head) % 8;
  if (words == 0 || head > 8 || tail > 8) return char_count_general_case(p, n);

  usize total = char_count_general_case(p, head) + char_count_general_case(p + n - tail, tail);
  const u8* w = p + head;
  while (words > 0) {
    usize chunk = words < CHUNK_WORDS ? words : CHUNK_WORDS;
    usize groups = chunk / UNROLL_INNER;
    u64 acc = 0;
    for (usize g = 0; g < groups; ++g, w += 8 * UNROLL_INNER) {
      acc += contains_non_continuation_byte(load(w));
      acc += contains_non_continuation_byte(load(w + 8));
      acc += contains_non_continuation_byte(load(w + 16));
      acc += contains_non_continuation_byte(load(w + 24));
    }
    for (usize k = groups * UNROLL_INNER; k < chunk; ++k, w += 8) acc += contains_non_continuation_byte(load(w));
    total += sum_bytes_in_usize(acc);
    words -= chunk;
  }
  return total;
}

}  // namespace ktl::detail
