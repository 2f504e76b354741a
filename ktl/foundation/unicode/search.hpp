// The lookups behind the generated Unicode tables (internal; the tables are in
// unicode_data.cpp and printable.cpp). Each works on arrays whose sizes it takes
// from their types, so a regenerated table needs no code change.
#pragma once
#include <bit>

#include "ktl/foundation/prim.hpp"

namespace ktl::unicode {

// Run table: headers hold (end code point of the run) | (index of its first
// offset) << 21; offsets are the lengths of alternating ranges, starting
// outside the set. The last header's code point is past U+10FFFF.
template <usize R, usize O>
inline bool skip_search(u32 needle, const u32 (&short_offset_runs)[R], const u8 (&offsets)[O]) {
  if (needle >= 0x110000) return false;
  // Only the 21-bit code points take part in the comparison.
  const u32 key = needle << 11;
  usize lo = 0, hi = R;
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    u32 k = short_offset_runs[mid] << 11;
    if (k == key) {
      lo = mid + 1;
      break;
    }
    if (k < key) lo = mid + 1;
    else hi = mid;
  }
  const usize run = lo;
  usize offset_idx = short_offset_runs[run] >> 21;
  const usize end = run + 1 < R ? short_offset_runs[run + 1] >> 21 : O;
  const usize length = end - offset_idx;
  const u32 prev = run > 0 ? short_offset_runs[run - 1] & 0x1FFFFF : 0;
  const u32 total = needle - prev;
  u32 prefix_sum = 0;
  for (usize i = 0; i + 1 < length; ++i) {
    prefix_sum += offsets[offset_idx];
    if (prefix_sum > total) break;
    ++offset_idx;
  }
  return offset_idx % 2 == 1;
}

// Bitset table: 1024-code-point chunks map to rows of 16 word indices; an
// index names a canonical word or a (canonical word, transform) pair.
template <usize C, usize I, usize W, usize M>
inline bool bitset_search(u32 needle, const u8 (&chunks_map)[C], const u8 (&index_chunks)[I][16],
                          const u64 (&canonical)[W], const u8 (&mapping)[M][2]) {
  const u32 bucket = needle / 64;
  const u32 chunk = bucket / 16;
  const u32 piece = bucket % 16;
  if (chunk >= C) return false;
  const usize idx = index_chunks[chunks_map[chunk]][piece];
  u64 word;
  if (idx < W) {
    word = canonical[idx];
  } else {
    const u8* m = mapping[idx - W];
    word = canonical[m[0]];
    const u8 how = m[1];
    if (how & 0x40) word = ~word;
    const int q = how & 63;
    word = (how & 0x80) ? word >> q : std::rotl(word, q);
  }
  return (word >> (needle % 64)) & 1;
}

// Two-level bitmap: one index byte per 256 code points names a 256-bit leaf
// (deduplicated); code points past the index are outside the set. Three
// loads, no search: the run tables stay as the compact reference form.
template <usize I, usize L>
inline bool trie_search(u32 needle, const u8 (&index)[I], const u64 (&leaves)[L][4]) {
  const u32 i = needle >> 8;
  if (i >= I) return false;
  return (leaves[index[i]][(needle >> 6) & 3] >> (needle & 63)) & 1;
}

// One entry of a case mapping table, sorted by `key`.
struct CaseEntry {
  u32 key;
  u32 mapping;
};

template <usize N>
inline const CaseEntry* search_case_table(char32_t c, const CaseEntry (&table)[N]) {
  usize lo = 0, hi = N;
  const u32 key = c;
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    if (table[mid].key == key) return &table[mid];
    if (table[mid].key < key) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}

// Printable test of one plane: singletons grouped by high byte, then the
// alternating printable / non-printable run lengths (two bytes when the first
// has bit 7 set).
template <usize U, usize L, usize N>
inline bool printable_check(u16 x, const u8 (&singleton_upper)[U][2], const u8 (&singleton_lower)[L],
                            const u8 (&normal)[N]) {
  const u8 upper = static_cast<u8>(x >> 8);
  usize lower_start = 0;
  for (const auto& pair : singleton_upper) {
    const usize lower_end = lower_start + pair[1];
    if (pair[0] == upper) {
      for (usize i = lower_start; i < lower_end; ++i)
        if (singleton_lower[i] == static_cast<u8>(x)) return false;
    } else if (pair[0] > upper) {
      break;
    }
    lower_start = lower_end;
  }
  i32 v = x;
  bool current = true;
  for (usize i = 0; i < N; ++i) {
    i32 len = normal[i];
    if (len & 0x80) len = ((len & 0x7F) << 8) | normal[++i];
    v -= len;
    if (v < 0) break;
    current = !current;
  }
  return current;
}

}  // namespace ktl::unicode
