// Character methods: property tests, case mapping, digits, UTF-8 / UTF-16
// encoding and the escapes. A character is a Unicode scalar value (char32_t).
//
//   ktl::char_::is_alphabetic(U'\u0905');          // true
//   ktl::char_::to_lowercase(U'\u0130').len();      // 2: 'i', U+0307
//   ktl::char_::to_digit(U'f', 16);                 // Some(15)
//   u8 buf[4]; ktl::char_::encode_utf8(U'é', buf);  // "é"
#pragma once
#include "ktl/foundation/char/case.hpp"
#include "ktl/foundation/char/convert.hpp"
#include "ktl/foundation/char/escape.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/panicking/location.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"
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
// Bytes of the UTF-8 form (1-4).
inline constexpr usize len_utf8(char32_t c) {
  u32 v = c;
  return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
}
// Units of the UTF-16 form (1 or 2).
inline constexpr usize len_utf16(char32_t c) { return u32(c) < 0x10000 ? 1 : 2; }

// Encodes `c` at the start of `dst` and returns that part as text. Panics with
// "encode_utf8: need N bytes to encode U+XXXX but buffer has just M" when
// `dst` is too short.
KTL_API str encode_utf8(char32_t c, Slice<u8> dst, Location loc = Location::caller());
// Encodes `c` as UTF-16 at the start of `dst` and returns that part. Panics
// with "encode_utf16: need N bytes to encode U+XXXX but buffer has just M".
KTL_API Slice<u16> encode_utf16(char32_t c, Slice<u16> dst, Location loc = Location::caller());

// Unicode properties; ASCII is answered without the tables.
KTL_API bool is_alphabetic(char32_t c);
KTL_API bool is_lowercase(char32_t c);
KTL_API bool is_uppercase(char32_t c);
KTL_API bool is_whitespace(char32_t c);
// General categories Nd, Nl, No.
KTL_API bool is_numeric(char32_t c);
KTL_API bool is_alphanumeric(char32_t c);
inline constexpr bool is_ascii(char32_t c) { return u32(c) < 0x80; }

// The digit value of `c` in `radix` (2-36; letters in either case), or None.
// Panics with "to_digit: invalid radix -- radix must be in the range 2 to 36
// inclusive" for another radix.
KTL_API Option<u32> to_digit(char32_t c, u32 radix, Location loc = Location::caller());
// Whether `c` is a digit in `radix`; panics as to_digit does.
inline bool is_digit(char32_t c, u32 radix, Location loc = Location::caller()) {
  return to_digit(c, radix, loc).is_some();
}

// The full lowercase / uppercase mapping (1 to 3 characters, no context).
KTL_API ToLowercase to_lowercase(char32_t c);
KTL_API ToUppercase to_uppercase(char32_t c);

}  // namespace ktl::char_
