// A bounded reader over the bytes of a debug section: every read checks the
// bytes left and reports a shortfall by returning false, so a malformed
// section is refused, never read past.
#pragma once
#include <string.h>

#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"

namespace ktl::symbolize {

struct ByteCursor {
  const u8* p;
  usize n, pos;

  bool skip(u64 k) {
    if (pos > n || n - pos < k) return false;
    pos += static_cast<usize>(k);
    return true;
  }
  // A little-endian value of k bytes (k ≤ 8; little-endian hosts only).
  bool fixed(usize k, u64& v) {
    v = 0;
    if (pos > n || n - pos < k) return false;
    ::memcpy(&v, p + pos, k);
    pos += k;
    return true;
  }
  bool uleb(u64& v) {
    v = 0;
    for (u32 shift = 0; pos < n; shift += 7) {
      u8 b = p[pos++];
      if (shift < 64) v |= u64(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return true;
      if (shift > 70) return false;
    }
    return false;
  }
  // A NUL-terminated string, without its NUL.
  bool cstr(Slice<const u8>& s) {
    if (pos > n) return false;
    const void* nul = ::memchr(p + pos, 0, n - pos);
    if (nul == nullptr) return false;
    usize len = static_cast<usize>(static_cast<const u8*>(nul) - (p + pos));
    s = Slice<const u8>(p + pos, len);
    pos += len + 1;
    return true;
  }
};

}  // namespace ktl::symbolize
