// The read_until / read_line walk over any buffered source, so that a
// reader that knows its buffer (BufReader) runs it without virtual calls,
// and the ASCII scan that spares most text the UTF-8 validator.
// A source has `Result<Slice<const u8>> fill_buf()` and `void consume(usize)`.
#pragma once
#include <emmintrin.h>

#include <cstring>

#include "ktl/heap/string.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/io/read.hpp"

namespace ktl::io::detail {

// The length of a leading part of p[0..n) that is all ASCII: n when all of
// it is; otherwise it may stop short of the first other byte, but always
// at a character boundary. Whole words at a time, since text is mostly
// ASCII and lines are short.
inline usize ascii_prefix(const u8* p, usize n) {
  constexpr u64 HIGH_BITS = 0x8080'8080'8080'8080ull;
  auto word = [p](usize at) {
    u64 w;
    std::memcpy(&w, p + at, 8);
    return w;
  };
  usize i = 0;
  for (; i + 16 <= n; i += 16)
    if (((word(i) | word(i + 8)) & HIGH_BITS) != 0) return i;
  if (n >= 8) {
    // Fewer than 16 bytes left: two words, perhaps overlapping, cover them.
    return ((word(i < n - 8 ? i : n - 8) | word(n - 8)) & HIGH_BITS) == 0 ? n : i;
  }
  u8 high = 0;
  for (; i < n; ++i) high |= p[i];
  return high < 0x80 ? n : 0;
}

// Where `delim` is in p[0..n) (`len` counts it; n when absent) and whether
// p[0..len) is all ASCII, in one pass of 16-byte blocks: for read_line this
// replaces a library search plus a second scan of the same bytes.
struct DelimScan {
  usize len;
  bool found;
  bool ascii;
};
inline DelimScan scan_delim(const u8* p, usize n, u8 delim) {
  const __m128i d = _mm_set1_epi8(static_cast<char>(delim));
  __m128i high = _mm_setzero_si128();
  usize i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    unsigned eq = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, d)));
    if (eq != 0) {
      unsigned k = static_cast<unsigned>(__builtin_ctz(eq));
      unsigned upto = (2u << k) - 1;  // blocks bytes 0..=k
      bool ascii = (static_cast<unsigned>(_mm_movemask_epi8(v)) & upto) == 0 && _mm_movemask_epi8(high) == 0;
      return DelimScan{i + k + 1, true, ascii};
    }
    high = _mm_or_si128(high, v);
  }
  bool ascii = _mm_movemask_epi8(high) == 0;
  for (; i < n; ++i) {
    ascii &= p[i] < 0x80;
    if (p[i] == delim) return DelimScan{i + 1, true, ascii};
  }
  return DelimScan{n, false, ascii};
}

// Appends (APPEND) or skips through `delim`; the count. With `ascii`, also
// clears *ascii when an appended chunk holds a byte above 0x7F.
template <bool APPEND, class Src>
Result<usize> until(Src& r, u8 delim, Vec<u8>* buf, bool* ascii) {
  usize total = 0;
  for (;;) {
    Result<Slice<const u8>> avail = r.fill_buf();
    if (avail.is_err()) [[unlikely]] {
      if (avail.err_ref().is_interrupted()) continue;
      return Err(std::move(avail).unwrap_err_unchecked());
    }
    Slice<const u8> a = avail.ok_ref();
    usize n;
    bool found;
    if (APPEND && ascii != nullptr) {
      DelimScan sc = scan_delim(a.as_ptr(), a.len(), delim);
      n = sc.len;
      found = sc.found;
      if (!sc.ascii) *ascii = false;
    } else {
      const void* hit = a.is_empty() ? nullptr : std::memchr(a.as_ptr(), delim, a.len());
      found = hit != nullptr;
      n = found ? static_cast<usize>(static_cast<const u8*>(hit) - a.as_ptr()) + 1 : a.len();
    }
    if constexpr (APPEND) buf->extend_from_slice(a.slice_to(n));
    r.consume(n);
    total += n;
    if (found || n == 0) return total;
  }
}

// read_until('\n') under the UTF-8 guard of read_to_string. ASCII is looked
// for in the source's buffer as each chunk is copied (bytes stored long
// ago, unlike the copy just made); only text with other bytes goes through
// the validator.
template <class Src>
Result<usize> read_line(Src& r, String& buf) {
  usize old_len = buf.len();
  bool ascii = true;
  Result<usize> got = until<true>(r, u8('\n'), &buf.as_mut_vec(), &ascii);
  if (!ascii && !is_utf8(buf.as_bytes().slice_from(old_len))) [[unlikely]] {
    buf.as_mut_vec().truncate(old_len);
    if (got.is_err()) return got;
    return Err(Error(Error::INVALID_UTF8));
  }
  return got;
}

}  // namespace ktl::io::detail
