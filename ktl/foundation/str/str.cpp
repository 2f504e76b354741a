#include "ktl/foundation/str/str.hpp"

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/str/count.hpp"
#include "ktl/foundation/str/validations.hpp"

namespace ktl {

namespace detail {

void slice_error_fail(str s, usize begin, usize end, Location loc) {
  constexpr usize MAX_DISPLAY_LENGTH = 256;
  usize trunc_len = s.floor_char_boundary(MAX_DISPLAY_LENGTH);
  str s_trunc = s.slice_unchecked(0, trunc_len);
  str ellipsis = trunc_len < s.len() ? str("[...]") : str("");

  // 1. out of bounds
  if (begin > s.len() || end > s.len()) {
    // Bounds come first because the boundary step below decodes a character at the index, and past
    // the end there is none.
    usize oob_index = begin > s.len() ? begin : end;
    panic_at(loc, "byte index {} is out of bounds of `{}`{}", oob_index, s_trunc, ellipsis);
  }
  // 2. begin <= end
  if (begin > end)
    panic_at(loc, "begin <= end ({} <= {}) when slicing `{}`{}", begin, end, s_trunc, ellipsis);
  // 3. not a character boundary
  usize index = !s.is_char_boundary(begin) ? begin : end;
  // For "héllo" sliced at 2, the floor is 1 and decoding moves p to 3, so the message names 'é'
  // and bytes 1..3.
  usize char_start = s.floor_char_boundary(index);
  const u8* p = s.begin() + char_start;
  char32_t ch = next_code_point(p, s.end()).unwrap_unchecked();
  usize char_end = static_cast<usize>(p - s.begin());
  panic_at(loc, "byte index {} is not a char boundary; it is inside {:?} (bytes {}..{}) of `{}`{}",
           index, ch, char_start, char_end, s_trunc, ellipsis);
}

}  // namespace detail

// These tests must stay the same as those in slice().
Option<str> str::get(usize begin, usize end) const {
  if (begin > end || end > len_ || !is_char_boundary(begin) || !is_char_boundary(end)) return None;
  return str(ptr_ + begin, end - begin);
}

usize str::char_count() const { return detail::count_chars(*this); }

}  // namespace ktl
