// Byte search in a slice, a word (8 bytes) at a time on aligned data.
//
//   ktl::Option<ktl::usize> i = ktl::slice::memchr('x', bytes);   // first 'x'
//   ktl::Option<ktl::usize> j = ktl::slice::memrchr('x', bytes);  // last 'x'
#pragma once
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"

namespace ktl::slice {

// The index of the first byte equal to x (short slices are scanned bytewise).
inline Option<usize> memchr(u8 x, Slice<const u8> text);
// The word-at-a-time search behind memchr, for any length.
KTL_API Option<usize> memchr_aligned(u8 x, Slice<const u8> text);
// The index of the last byte equal to x.
KTL_API Option<usize> memrchr(u8 x, Slice<const u8> text);

inline Option<usize> memchr(u8 x, Slice<const u8> text) {
  if (text.len() < 16) {
    for (usize i = 0; i < text.len(); ++i)
      if (text.get_unchecked(i) == x) return i;
    return None;
  }
  return memchr_aligned(x, text);
}

}  // namespace ktl::slice
