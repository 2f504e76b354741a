// Counting the characters of UTF-8 text.
//
//   ktl::usize n = ktl::detail::count_chars("héllo");  // 5
#pragma once
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::detail {

// The number of characters (bytes that are not continuation bytes). Texts of
// 32 bytes and more are counted eight bytes at a time.
KTL_API usize count_chars(str s);

// The same, one byte at a time (for short texts and the unaligned ends).
inline usize char_count_general_case(const u8* p, usize n) {
  usize c = 0;
  for (usize i = 0; i < n; ++i) c += static_cast<i8>(p[i]) >= -0x40;
  return c;
}

}  // namespace ktl::detail
