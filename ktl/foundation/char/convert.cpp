/*
 * Builds characters from digits, from UTF-8 text and from UTF-16 units, and formats the errors of
 * the conversions. Bad input comes back as None or Err; only a radix above 36 panics. DecodeUtf16
 * moves a pointer through the units and consumes one or two of them per call.
 */
#include "ktl/foundation/char/convert.hpp"

#include "ktl/foundation/fmt/format_string.hpp"

namespace ktl::char_ {

Option<char32_t> from_digit(u32 num, u32 radix, Location loc) {
  if (radix > 36) panicking::panic("from_digit: radix is too high (maximum 36)", loc);
  if (num >= radix) return None;
  // Letters start at ten: num 11 gives 'a' + 11 - 10 = 'b'.
  return char32_t(num < 10 ? U'0' + num : U'a' + num - 10);
}

Result<char32_t, ParseCharError> parse_char(str s) {
  if (s.is_empty()) return Err(ParseCharError{CharErrorKind::EmptyString});
  u8 b = s.as_ptr()[0];
  // The lead byte alone gives the width, which relies on `s` being valid UTF-8. A length other
  // than that width then means more than one character.
  usize w = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (s.len() != w) return Err(ParseCharError{CharErrorKind::TooManyChars});
  // The mask keeps the payload bits of the lead byte. For C3 9F, w is 2, C3 & 1F is 3, and (3 <<
  // 6) | 1F gives U+00DF.
  char32_t c = w == 1 ? b : b & (0x7F >> w);
  for (usize k = 1; k < w; ++k) c = (c << 6) | (s.as_ptr()[k] & 0x3F);
  return Ok(c);
}

Option<Result<char32_t, DecodeUtf16Error>> DecodeUtf16::next() {
  using R = Result<char32_t, DecodeUtf16Error>;
  if (p_ == end_) return None;
  u16 u = *p_++;
  if (u < 0xD800 || u > 0xDFFF) return R(Ok(char32_t(u)));
  // A trailing surrogate first, or a leading one without its partner.
  if (u >= 0xDC00 || p_ == end_ || *p_ < 0xDC00 || *p_ > 0xDFFF) return R(Err(DecodeUtf16Error{u}));
  // The second unit is consumed only once it is known to complete the pair; after an error it
  // stays in place and the next call decodes it by itself.
  u16 lo = *p_++;
  // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
  return R(Ok(char32_t(0x10000 + ((u32(u) - 0xD800) << 10) + (u32(lo) - 0xDC00))));
}

}  // namespace ktl::char_

namespace ktl::fmt {

Result Display<char_::CharTryFromError>::fmt(const char_::CharTryFromError&, Formatter& f) {
  return f.pad("converted integer out of range for `char`");
}
Result Debug<char_::CharTryFromError>::fmt(const char_::CharTryFromError&, Formatter& f) {
  return f.write_str("CharTryFromError(())");
}
Result Display<char_::TryFromCharError>::fmt(const char_::TryFromCharError&, Formatter& f) {
  return f.pad("unicode code point out of range");
}
Result Debug<char_::TryFromCharError>::fmt(const char_::TryFromCharError&, Formatter& f) {
  return f.write_str("TryFromCharError(())");
}
Result Display<char_::ParseCharError>::fmt(const char_::ParseCharError& e, Formatter& f) {
  return f.pad(e.kind == char_::CharErrorKind::EmptyString ? str("cannot parse char from empty string")
                                                            : str("too many characters in string"));
}
Result Debug<char_::ParseCharError>::fmt(const char_::ParseCharError& e, Formatter& f) {
  return f.write_str(e.kind == char_::CharErrorKind::EmptyString ? str("ParseCharError { kind: EmptyString }")
                                                                  : str("ParseCharError { kind: TooManyChars }"));
}
Result Display<char_::DecodeUtf16Error>::fmt(const char_::DecodeUtf16Error& e, Formatter& f) {
  return ktl::write(f, "unpaired surrogate found: {:x}", e.code);
}
Result Debug<char_::DecodeUtf16Error>::fmt(const char_::DecodeUtf16Error& e, Formatter& f) {
  return f.debug_struct_field1_finish("DecodeUtf16Error", "code", e.code);
}

}  // namespace ktl::fmt
