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
      // Reads past the end yield 0, which is never a continuation byte.
      auto next = [&]() -> u8 {
        ++index;
        return index < len ? v[index] : 0;
      };
      auto fail = [&](Option<u8> n) { return Err(Utf8Error(old_offset, n)); };
      auto end_or = [&](u8 n) { return index >= len ? Option<u8>() : Option<u8>(n); };
      switch (w) {
        case 2:
          if (!is_continuation(next())) return fail(end_or(1));
          break;
        case 3:
          if (!valid_second_byte(first, next())) return fail(end_or(1));
          if (!is_continuation(next())) return fail(end_or(2));
          break;
        case 4:
          if (!valid_second_byte(first, next())) return fail(end_or(1));
          if (!is_continuation(next())) return fail(end_or(2));
          if (!is_continuation(next())) return fail(end_or(3));
          break;
        default:
          return fail(Option<u8>(1));
      }
      ++index;
    } else {
      // ASCII: when index sits on an aligned word, take 16 bytes per step.
      if (((align - index) & 7) == 0) {
        while (index < blocks_end) {
          u64 a = load_word(v + index);
          u64 b = load_word(v + index + 8);
          if (((a | b) & NONASCII_MASK) != 0) break;
          index += 16;
        }
        while (index < len && v[index] < 0x80) ++index;
      } else {
        ++index;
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
