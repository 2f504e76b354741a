#include "ktl/foundation/str/validations.hpp"

#include <cstring>

#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::str_detail {

namespace {
constexpr u64 NONASCII_MASK = 0x8080'8080'8080'8080ull;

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
        // One test for the whole sequence (no branch on its width); the
        // exact checks below only run to name an error.
        static constexpr u32 CONT_MASK[5] = {0, 0, 0x0000'C000, 0x00C0'C000, 0xC0C0'C000};
        static constexpr u32 CONT_WANT[5] = {1, 1, 0x0000'8000, 0x0080'8000, 0x8080'8000};
        u32 word;
        std::memcpy(&word, v + index, 4);
        bool ok = ((word & CONT_MASK[w]) == CONT_WANT[w]) & valid_second_byte(first, v[index + 1]);
        if (ok) [[likely]] {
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
      // ASCII: byte by byte up to an aligned word, then 16 bytes per step
      // while whole blocks are ASCII, then byte by byte to the run's end.
      for (;;) {
        if (((align - index) & 7) == 0) {
          while (index < blocks_end) {
            u64 a = load_word(v + index);
            u64 b = load_word(v + index + 8);
            if (((a | b) & NONASCII_MASK) != 0) break;
            index += 16;
          }
          while (index < len && v[index] < 0x80) ++index;
          break;
        }
        ++index;
        if (index >= len || v[index] >= 0x80) break;
      }
    }
  }
  return Ok();
}

}  // namespace ktl::str_detail

namespace ktl {

Result<str, Utf8Error> str::from_utf8(Slice<const u8> v) {
  auto r = str_detail::run_utf8_validation(v.as_ptr(), v.len());
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  return Ok(str::from_utf8_unchecked(v.as_ptr(), v.len()));
}

Result<str, Utf8Error> str::from_utf8_mut(Slice<u8> v) {
  return from_utf8(Slice<const u8>(v));
}

}  // namespace ktl
