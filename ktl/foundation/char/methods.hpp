// Character operations used by the formatting engine: UTF-8 encoding and the
// debug escape.
#pragma once
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::char_ {

// Encodes a scalar value as UTF-8 into `out` (4 bytes); returns the length.
inline usize encode_utf8_raw(char32_t c, u8* out) {
  u32 v = c;
  if (v < 0x80) {
    out[0] = static_cast<u8>(v);
    return 1;
  }
  if (v < 0x800) {
    out[0] = static_cast<u8>(0xC0 | (v >> 6));
    out[1] = static_cast<u8>(0x80 | (v & 0x3F));
    return 2;
  }
  if (v < 0x10000) {
    out[0] = static_cast<u8>(0xE0 | (v >> 12));
    out[1] = static_cast<u8>(0x80 | ((v >> 6) & 0x3F));
    out[2] = static_cast<u8>(0x80 | (v & 0x3F));
    return 3;
  }
  out[0] = static_cast<u8>(0xF0 | (v >> 18));
  out[1] = static_cast<u8>(0x80 | ((v >> 12) & 0x3F));
  out[2] = static_cast<u8>(0x80 | ((v >> 6) & 0x3F));
  out[3] = static_cast<u8>(0x80 | (v & 0x3F));
  return 4;
}
inline usize len_utf8(char32_t c) {
  u32 v = c;
  return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
}

struct EscapeDebugExtArgs {
  bool escape_grapheme_extended = true;
  bool escape_single_quote = true;
  bool escape_double_quote = true;
};

// The escape of one character: the character itself, a backslash escape, or
// "\u{...}" (at most 10 bytes).
class KTL_API EscapeDebug {
 public:
  str as_str() const { return str::from_utf8_unchecked(buf_ + start_, end_ - start_); }
  usize len() const { return end_ - start_; }
  // True when the escape is the character itself.
  bool is_char() const { return is_char_; }
  char32_t ch() const { return c_; }

  static EscapeDebug printable(char32_t c);
  static EscapeDebug backslash(u8 c);
  static EscapeDebug unicode(char32_t c);

 private:
  u8 buf_[10];
  u8 start_ = 0;
  u8 end_ = 0;
  bool is_char_ = false;
  char32_t c_ = 0;
};

KTL_API EscapeDebug escape_debug_ext(char32_t c, EscapeDebugExtArgs args);

}  // namespace ktl::char_
