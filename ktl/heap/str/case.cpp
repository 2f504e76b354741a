#include "ktl/heap/str/case.hpp"

#include <cstring>

#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/unicode/properties.hpp"
#include "ktl/foundation/unicode/unicode_data.hpp"

namespace ktl {

namespace {

namespace conv = unicode::unicode_data::conversions;

constexpr u64 ONES = 0x0101010101010101ull;
constexpr u64 HIGH = 0x8080808080808080ull;

// Bit 7 of each byte set where lo <= byte <= hi; every byte must be ASCII, so
// no sum carries into the next byte.
inline u64 in_range(u64 w, u8 lo, u8 hi) {
  u64 ge_lo = w + (0x80 - lo) * ONES;
  u64 gt_hi = w + (0x80 - (hi + 1)) * ONES;
  return ge_lo & ~gt_hi & HIGH;
}

// Copies the leading ASCII run of `src` into `dst` with the letters in
// [lo, hi] flipped by bit 5; returns its length.
usize convert_ascii_prefix(const u8* src, usize n, u8* dst, u8 lo, u8 hi) {
  usize i = 0;
  for (; i + 16 <= n; i += 16) {
    u64 a, b;
    std::memcpy(&a, src + i, 8);
    std::memcpy(&b, src + i + 8, 8);
    if ((a | b) & HIGH) break;
    a ^= in_range(a, lo, hi) >> 2;
    b ^= in_range(b, lo, hi) >> 2;
    std::memcpy(dst + i, &a, 8);
    std::memcpy(dst + i + 8, &b, 8);
  }
  for (; i < n && src[i] < 0x80; ++i) {
    u8 c = src[i];
    dst[i] = (c >= lo && c <= hi) ? static_cast<u8>(c ^ 0x20) : c;
  }
  return i;
}

// Decodes the character that ends just before `p` (valid UTF-8).
char32_t prev_code_point(const u8*& p) {
  const u8* q = p - 1;
  while ((*q & 0xC0) == 0x80) --q;
  const u8* r = q;
  char32_t c = char_::detail::next_code_point(r);
  p = q;
  return c;
}

// Final_Sigma: a cased character before i (case-ignorable ones skipped) and
// no cased character after the sigma.
bool is_word_final(const u8* begin, const u8* sigma, const u8* end) {
  bool cased_before = false;
  for (const u8* p = sigma; p != begin;) {
    char32_t c = prev_code_point(p);
    if (unicode::is_case_ignorable(c)) continue;
    cased_before = unicode::is_cased(c);
    break;
  }
  if (!cased_before) return false;
  for (const u8* p = sigma + 2; p != end;) {
    char32_t c = char_::detail::next_code_point(p);
    if (unicode::is_case_ignorable(c)) continue;
    return !unicode::is_cased(c);
  }
  return true;
}

void push_mapping(String& out, const conv::CaseMapping& m) {
  out.push(m.chars[0]);
  if (m.chars[1] != 0) {
    out.push(m.chars[1]);
    if (m.chars[2] != 0) out.push(m.chars[2]);
  }
}

template <bool Lower>
String convert(str s) {
  const u8* begin = s.begin();
  const u8* end = s.end();
  const usize n = s.len();
  String out = String::with_capacity(n);
  Vec<u8>& v = out.as_mut_vec();
  usize done = convert_ascii_prefix(begin, n, v.spare_ptr(), Lower ? 'A' : 'a', Lower ? 'Z' : 'z');
  v.set_len(done);
  for (const u8* p = begin + done; p != end;) {
    if (*p < 0x80) {
      u8 c = *p++;
      if (Lower ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z')) c ^= 0x20;
      v.push(c);
      continue;
    }
    const u8* at = p;
    char32_t c = char_::detail::next_code_point(p);
    if constexpr (Lower) {
      if (c == U'\u03A3') {
        out.push(is_word_final(begin, at, end) ? U'\u03C2' : U'\u03C3');
        continue;
      }
      push_mapping(out, conv::to_lower(c));
    } else {
      push_mapping(out, conv::to_upper(c));
    }
  }
  return out;
}

}  // namespace

String to_lowercase(str s) { return convert<true>(s); }
String to_uppercase(str s) { return convert<false>(s); }

}  // namespace ktl
