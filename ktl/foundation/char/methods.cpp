/*
 * Answers questions about single characters and converts them between forms. The property tests
 * settle ASCII with range checks and send other characters to the generated Unicode tables, which
 * also supply the case mappings. The encoders compute the needed length first and panic before
 * writing anything if the destination is short, then return the written part of the caller's
 * buffer. Display for the case mappings writes the mapped characters one by one.
 */
#include "ktl/foundation/char/methods.hpp"

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/unicode/unicode_data.hpp"

namespace ktl::char_ {

namespace ud = unicode::unicode_data;

str encode_utf8(char32_t c, Slice<u8> dst, Location loc) {
  usize need = len_utf8(c);
  // encode_utf8_raw takes a bare pointer and checks no bounds, so this test is what keeps it
  // inside dst.
  if (dst.len() < need) {
    ktl::panic_at(loc, "encode_utf8: need {} bytes to encode U+{:04X} but buffer has just {}", need,
                  u32(c), dst.len());
  }
  usize n = encode_utf8_raw(c, dst.as_ptr());
  return str::from_utf8_unchecked(dst.as_ptr(), n);
}

Slice<u16> encode_utf16(char32_t c, Slice<u16> dst, Location loc) {
  usize need = len_utf16(c);
  if (dst.len() < need) {
    ktl::panic_at(loc, "encode_utf16: need {} bytes to encode U+{:04X} but buffer has just {}", need,
                  u32(c), dst.len());
  }
  u32 v = c;
  u16* p = dst.as_ptr();
  if (need == 1) {
    p[0] = static_cast<u16>(v);
  } else {
    // Surrogate pair: U+1F600 leaves 0xF600, whose top bits 0x3D give 0xD83D and low ten bits
    // 0x200 give 0xDE00.
    v -= 0x10000;
    p[0] = static_cast<u16>(0xD800 | (v >> 10));
    p[1] = static_cast<u16>(0xDC00 | (v & 0x3FF));
  }
  return Slice<u16>(p, need);
}

bool is_alphabetic(char32_t c) {
  // Bit 5 folds upper case onto lower; the neighbours '@' and '[' become 0x60 and 0x7B, just
  // outside the range.
  if (c < 0x80) return (c | 0x20) >= U'a' && (c | 0x20) <= U'z';
  return ud::alphabetic::lookup(c);
}
bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= U'a' && c <= U'z';
  return ud::lowercase::lookup(c);
}
bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z';
  return ud::uppercase::lookup(c);
}
bool is_whitespace(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  // U+3000 is the last white space: most characters need no table.
  return c <= 0x3000 && ud::white_space::lookup(c);
}
bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= U'0' && c <= U'9';
  return ud::n::lookup(c);
}
bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

Option<u32> to_digit(char32_t c, u32 radix, Location loc) {
  if (radix < 2 || radix > 36)
    panicking::panic("to_digit: invalid radix -- radix must be in the range 2 to 36 inclusive", loc);
  u32 digit = u32(c) - U'0';  // wraps for characters below '0'
  if (radix > 10) {
    if (digit < 10) return digit;
    // Setting bit 5 folds ASCII upper case onto lower case.
    u32 letter = (u32(c) | 0x20) - U'a';
    // Characters below 'a' wrap to a huge letter value, and adding 10 could wrap again into a
    // valid digit: '`' gives 0xFFFFFFFF, which would become 9. Saturating makes the radix test
    // reject them.
    digit = letter >= 0xFFFFFFFFu - 10 ? 0xFFFFFFFFu : letter + 10;
  }
  if (digit < radix) return digit;
  return None;
}

ToLowercase to_lowercase(char32_t c) { return ToLowercase(ud::conversions::to_lower(c)); }
ToUppercase to_uppercase(char32_t c) { return ToUppercase(ud::conversions::to_upper(c)); }

}  // namespace ktl::char_

namespace ktl::fmt {

namespace {
Result write_chars(const char32_t* b, const char32_t* e, Formatter& f) {
  for (; b != e; ++b) KTL_TRY(f.write_char(*b));
  return Ok();
}
}  // namespace

Result Display<char_::ToLowercase>::fmt(const char_::ToLowercase& it, Formatter& f) {
  return write_chars(it.begin(), it.end(), f);
}
Result Display<char_::ToUppercase>::fmt(const char_::ToUppercase& it, Formatter& f) {
  return write_chars(it.begin(), it.end(), f);
}

}  // namespace ktl::fmt
