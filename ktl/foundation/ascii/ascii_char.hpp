// AsciiChar: a byte known to be ASCII (0x00-0x7F).
//
//   auto a = ktl::ascii::AsciiChar::from_u8('A').unwrap();
//   ktl::format("{} {:?}", a, ktl::ascii::AsciiChar::from_u8('\n').unwrap());  // "A '\\n'"
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::ascii {

// One ASCII character (0..=127).
class KTL_API AsciiChar {
 public:
  // The byte as an ASCII character, or None above 0x7F.
  static Option<AsciiChar> from_u8(u8 b) {
    if (b > 0x7F) return None;
    return AsciiChar(b);
  }
  // The caller promises b <= 0x7F.
  static constexpr AsciiChar from_u8_unchecked(u8 b) { return AsciiChar(b); }
  // The digit 0-9 as '0'-'9', or None.
  static Option<AsciiChar> digit(u8 d) {
    if (d > 9) return None;
    return AsciiChar(static_cast<u8>('0' + d));
  }

  // The code, 0 to 0x7F, as a byte or as a character.
  constexpr u8 to_u8() const { return v_; }
  constexpr char32_t to_char() const { return v_; }
  // The one-byte text of the character.
  str as_str() const { return str::from_utf8_unchecked(&v_, 1); }

  friend constexpr bool operator==(AsciiChar, AsciiChar) = default;
  friend constexpr auto operator<=>(AsciiChar, AsciiChar) = default;

 private:
  constexpr explicit AsciiChar(u8 v) : v_(v) {}
  u8 v_;
};

}  // namespace ktl::ascii

namespace ktl::fmt {
// Display: the character (padded). Debug: between single quotes, with '\0',
// '\t', '\r', '\n', '\\', '\'' as two-character escapes and other control
// characters as '\xHH'.
template <>
struct KTL_API Display<ascii::AsciiChar> {
  static Result fmt(const ascii::AsciiChar& c, Formatter& f);  // Padded.
};
template <>
struct KTL_API Debug<ascii::AsciiChar> {
  static Result fmt(const ascii::AsciiChar& c, Formatter& f);  // Quoted and escaped, unpadded.
};
}  // namespace ktl::fmt
