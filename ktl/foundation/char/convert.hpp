// Conversions into and out of characters, and their errors.
//
//   ktl::char_::from_u32(0x41);            // Some('A')
//   ktl::char_::try_from_u32(0xD800);      // Err(CharTryFromError)
//   ktl::char_::from_digit(7, 10);         // Some('7')
//   ktl::char_::parse_char("ab");          // Err: "too many characters in string"
//   for (ktl::char_::DecodeUtf16 it(units); auto r = it.next();) ...
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/panicking/location.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::char_ {

// An integer that is not a Unicode scalar value (above U+10FFFF or a surrogate).
struct CharTryFromError {
  friend constexpr bool operator==(CharTryFromError, CharTryFromError) { return true; }
};
// A character that does not fit the narrower integer type.
struct TryFromCharError {
  friend constexpr bool operator==(TryFromCharError, TryFromCharError) { return true; }
};
// Why parse_char failed.
enum class CharErrorKind : u8 { EmptyString, TooManyChars };
// Parsing a character from a string that does not hold exactly one.
struct ParseCharError {
  CharErrorKind kind;  // Empty text, or more than one character.
  friend constexpr bool operator==(ParseCharError, ParseCharError) = default;
};
// A UTF-16 surrogate without its partner.
struct DecodeUtf16Error {
  u16 code;  // The unpaired surrogate.
  // The unpaired surrogate (0xD800 to 0xDFFF).
  u16 unpaired_surrogate() const { return code; }
  friend constexpr bool operator==(DecodeUtf16Error, DecodeUtf16Error) = default;
};

// The scalar value `v`, or None for a surrogate or a value above U+10FFFF.
inline Option<char32_t> from_u32(u32 v) {
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return None;
  return char32_t(v);
}
// The same as a Result.
inline Result<char32_t, CharTryFromError> try_from_u32(u32 v) {
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return Err(CharTryFromError{});
  return Ok(char32_t(v));
}
// The character as a byte / as a UTF-16 unit when it fits (U+0000-U+00FF /
// U+0000-U+FFFF), otherwise TryFromCharError.
inline Result<u8, TryFromCharError> try_into_u8(char32_t c) {
  if (c > 0xFF) return Err(TryFromCharError{});
  return Ok(u8(c));
}
inline Result<u16, TryFromCharError> try_into_u16(char32_t c) {
  if (c > 0xFFFF) return Err(TryFromCharError{});
  return Ok(u16(c));
}
// A byte as a character (Latin-1).
constexpr char32_t from_u8(u8 b) { return b; }

// The digit `num` in `radix` ('0'-'9' then lower-case letters), or None when
// num >= radix. Panics when radix > 36.
KTL_API Option<char32_t> from_digit(u32 num, u32 radix, Location loc = Location::caller());

// The one character of `s`; "cannot parse char from empty string" or "too many
// characters in string" otherwise.
KTL_API Result<char32_t, ParseCharError> parse_char(str s);

// Decodes UTF-16 units; each unpaired surrogate yields DecodeUtf16Error.
class KTL_API DecodeUtf16 {
 public:
  // Borrows `units`, which must outlive the iterator.
  explicit DecodeUtf16(Slice<const u16> units) : p_(units.begin()), end_(units.end()) {}
  // The next character (a surrogate pair is one), an error for an unpaired
  // surrogate (consuming only that unit), or None at the end.
  Option<Result<char32_t, DecodeUtf16Error>> next();

 private:
  const u16* p_;
  const u16* end_;
};

}  // namespace ktl::char_

namespace ktl::fmt {
#define KTL_CHAR_ERROR_FMT(T)                   \
  template <>                                   \
  struct KTL_API Display<T> {                   \
    static Result fmt(const T& e, Formatter& f); \
  };                                            \
  template <>                                   \
  struct KTL_API Debug<T> {                     \
    static Result fmt(const T& e, Formatter& f); \
  };
KTL_CHAR_ERROR_FMT(char_::CharTryFromError)
KTL_CHAR_ERROR_FMT(char_::TryFromCharError)
KTL_CHAR_ERROR_FMT(char_::ParseCharError)
KTL_CHAR_ERROR_FMT(char_::DecodeUtf16Error)
#undef KTL_CHAR_ERROR_FMT
}  // namespace ktl::fmt
