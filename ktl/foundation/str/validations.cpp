#include "ktl/foundation/str/validations.hpp"

#include <cstring>

#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::detail {

namespace {
constexpr u64 NONASCII_MASK = 0x8080'8080'8080'8080ull;

// Per lead byte: which of the next three bytes must be continuation bytes
// (as a mask and pattern over the little-endian 4-byte word) and the range
// of the second byte. Bytes that never lead fail the pattern.
struct LeadRule {
  u32 cont_mask;
  u32 cont_want;
  u8 second_lo;
  u8 second_span;
};
constexpr auto make_lead_rules() {
  struct Table {
    LeadRule r[256];
  } t{};
  for (unsigned b = 0; b < 256; ++b) {
    usize w = UTF8_CHAR_WIDTH[b];
    LeadRule& r = t.r[b];
    r.cont_mask = w == 2 ? 0x0000'C000 : w == 3 ? 0x00C0'C000 : w == 4 ? 0xC0C0'C000 : 0;
    r.cont_want = w == 2 ? 0x0000'8000 : w == 3 ? 0x0080'8000 : w == 4 ? 0x8080'8000 : 1;
    u8 lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    u8 hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    r.second_lo = lo;
    r.second_span = static_cast<u8>(hi - lo);
  }
  return t;
}
constexpr auto LEAD_RULES_TABLE = make_lead_rules();
constexpr const LeadRule* LEAD_RULES = LEAD_RULES_TABLE.r;

inline u64 load_word(const u8* p) {
  u64 w;
  std::memcpy(&w, p, 8);
  return w;
}
}  // namespace

Result<void, Utf8Error> run_utf8_validation(const u8* v, usize len) {
  usize index = 0;
  // Aligned pairs of words may start only where index is 8-aligned in
  // address terms; the offset to the first such index is fixed.
  usize align = (8 - (reinterpret_cast<usize>(v) & 7)) & 7;
  usize blocks_end = len >= 16 ? len - 15 : 0;

  while (index < len) {
    usize old_offset = index;
    u8 first = v[index];
    if (first >= 0x80) {
      usize w = UTF8_CHAR_WIDTH[first];
      if (index + 4 <= len) [[likely]] {
        // One test for the whole sequence, without branching on its width
        // or lead byte; the exact checks below only run to name an error.
        const LeadRule& rule = LEAD_RULES[first];
        u32 word;
        std::memcpy(&word, v + index, 4);
        bool conts = (word & rule.cont_mask) == rule.cont_want;
        bool second = static_cast<u8>(v[index + 1] - rule.second_lo) <= rule.second_span;
        if (conts & second) [[likely]] {
          index += w;
          continue;
        }
      }
      if (w == 0) return Err(Utf8Error(old_offset, Option<u8>(1)));
      if (index + w <= len) [[likely]] {
        // the whole sequence is in bounds
        const u8* p = v + index;
        if (w == 2) {
          if (!is_continuation(p[1])) return Err(Utf8Error(old_offset, Option<u8>(1)));
        } else {
          if (!valid_second_byte(first, p[1])) return Err(Utf8Error(old_offset, Option<u8>(1)));
          if (!is_continuation(p[2])) return Err(Utf8Error(old_offset, Option<u8>(2)));
          if (w == 4 && !is_continuation(p[3])) return Err(Utf8Error(old_offset, Option<u8>(3)));
        }
        index += w;
        continue;
      }
      // The sequence runs past the end: a wrong byte before the end is an
      // error of that length, otherwise the input is merely incomplete.
      for (usize k = 1; index + k < len; ++k) {
        u8 b = v[index + k];
        bool ok = k == 1 && w >= 3 ? valid_second_byte(first, b) : is_continuation(b);
        if (!ok) return Err(Utf8Error(old_offset, Option<u8>(static_cast<u8>(k))));
      }
      return Err(Utf8Error(old_offset, None));
    } else {
      // ASCII. A run shorter than a word (common in mixed text) is finished
      // byte by byte; a longer one goes byte by byte to an aligned word,
      // then 16 bytes per step while whole blocks are ASCII, then byte by
      // byte to its end.
      ++index;
      if (index + 7 <= len && (load_word(v + index - 1) & NONASCII_MASK) == 0) {
        index += 7;
        while (((align - index) & 7) != 0 && index < len && v[index] < 0x80) ++index;
        if (((align - index) & 7) == 0) {
          while (index < blocks_end) {
            u64 a = load_word(v + index);
            u64 b = load_word(v + index + 8);
            if (((a | b) & NONASCII_MASK) != 0) break;
            index += 16;
          }
        }
      }
      while (index < len && v[index] < 0x80) ++index;
    }
  }
  return Ok();
}

}  // namespace ktl::detail

namespace ktl {

Result<str, Utf8Error> str::from_utf8(Slice<const u8> v) {
  auto r = detail::run_utf8_validation(v.as_ptr(), v.len());
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  return Ok(str::from_utf8_unchecked(v.as_ptr(), v.len()));
}

Result<str, Utf8Error> str::from_utf8_mut(Slice<u8> v) {
  return from_utf8(Slice<const u8>(v));
}

}  // namespace ktl
