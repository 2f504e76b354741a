// UTF-8 decoding and validation primitives shared by the string code.
//
//   const u8* p = s.begin();
//   while (auto c = ktl::detail::next_code_point(p, s.end())) use(*c);
//   auto r = ktl::detail::run_utf8_validation(bytes, len);  // Result<void, Utf8Error>
#pragma once
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/foundation/str/error.hpp"

namespace ktl::detail {

// Width of the sequence a lead byte starts; 0 for bytes that never lead.
inline constexpr u8 UTF8_CHAR_WIDTH[256] = {
    // 0x00-0x7F
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x80-0xBF: continuation bytes
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xC0-0xC1 overlong, 0xC2-0xDF two bytes
    0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    // 0xE0-0xEF three bytes, 0xF0-0xF4 four bytes, 0xF5-0xFF never
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

constexpr usize utf8_char_width(u8 b) { return UTF8_CHAR_WIDTH[b]; }
constexpr bool is_continuation(u8 b) { return static_cast<i8>(b) < -0x40; }

// Whether `second` may follow the lead byte `first` of a 3- or 4-byte
// sequence (this excludes overlong forms, surrogates and values above U+10FFFF).
constexpr bool valid_second_byte(u8 first, u8 second) {
  // E0: A0-BF, ED: 80-9F, F0: 90-BF, F4: 80-8F, others 80-BF (selects, not
  // jumps: the lead byte is hard to predict in mixed text)
  u8 lo = first == 0xE0 ? 0xA0 : first == 0xF0 ? 0x90 : 0x80;
  u8 hi = first == 0xED ? 0x9F : first == 0xF4 ? 0x8F : 0xBF;
  return static_cast<u8>(second - lo) <= static_cast<u8>(hi - lo);
}

// Decodes the next character of valid UTF-8 at `it`; None at `end`.
inline Option<u32> next_code_point(const u8*& it, const u8* end) {
  if (it == end) return None;
  u32 x = *it++;
  if (x < 0x80) return x;
  u32 init = x & (0x7F >> 2);
  u32 y = *it++ & 0x3F;
  u32 ch = (init << 6) | y;
  if (x >= 0xE0) {
    u32 z = *it++ & 0x3F;
    u32 y_z = (y << 6) | z;
    ch = (init << 12) | y_z;
    if (x >= 0xF0) {
      u32 w = *it++ & 0x3F;
      ch = ((init & 7) << 18) | (y_z << 6) | w;
    }
  }
  return ch;
}

// Decodes the character of valid UTF-8 that ends at `it`; None at `begin`.
inline Option<u32> next_code_point_reverse(const u8* begin, const u8*& it) {
  if (it == begin) return None;
  u32 w = *--it;
  if (w < 0x80) return w;
  u32 z = *--it;
  u32 ch = z & 0x1F;
  if (is_continuation(static_cast<u8>(z))) {
    u32 y = *--it;
    ch = y & 0x0F;
    if (is_continuation(static_cast<u8>(y))) {
      u32 x = *--it;
      ch = ((x & 0x07) << 6) | (y & 0x3F);
    }
    ch = (ch << 6) | (z & 0x3F);
  }
  return (ch << 6) | (w & 0x3F);
}

// Checks that v[0..len) is UTF-8; on failure the error locates the first
// faulty sequence.
KTL_API Result<void, Utf8Error> run_utf8_validation(const u8* v, usize len);

}  // namespace ktl::detail
