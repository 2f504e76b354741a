// Display and Debug of bool, text and characters.
#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/fmt/core.hpp"

namespace ktl::fmt {

Result Display<bool>::fmt(bool v, Formatter& f) { return f.pad(v ? str("true") : str("false")); }
Result Debug<bool>::fmt(bool v, Formatter& f) { return f.pad(v ? str("true") : str("false")); }

namespace {
// Decodes the character at `i` of valid UTF-8; advances `i`.
char32_t next_char(const u8* b, usize& i) {
  u8 x = b[i];
  if (x < 0x80) {
    ++i;
    return x;
  }
  usize w = x < 0xE0 ? 2 : x < 0xF0 ? 3 : 4;
  char32_t c = x & (0x7F >> w);
  for (usize k = 1; k < w; ++k) c = (c << 6) | (b[i + k] & 0x3F);
  i += w;
  return c;
}
bool is_plain_ascii(u8 b) { return b >= 0x20 && b <= 0x7E && b != '"' && b != '\\'; }
}  // namespace

Result Debug<str>::fmt(str s, Formatter& f) {
  KTL_TRY(f.write_char(U'"'));
  const u8* b = s.as_ptr();
  usize n = s.len();
  usize run = 0, i = 0;
  while (i < n) {
    if (is_plain_ascii(b[i])) {
      ++i;
      continue;
    }
    usize at = i;
    char32_t c = next_char(b, i);
    char_::EscapeDebug e = char_::escape_debug_ext(c, {true, false, true});
    if (e.is_char()) continue;
    if (at > run) KTL_TRY(f.write_str(str::from_utf8_unchecked(b + run, at - run)));
    KTL_TRY(f.write_str(e.as_str()));
    run = i;
  }
  if (n > run) KTL_TRY(f.write_str(str::from_utf8_unchecked(b + run, n - run)));
  return f.write_char(U'"');
}

Result Display<char32_t>::fmt(char32_t c, Formatter& f) {
  if (f.width().is_none() && f.precision().is_none()) return f.write_char(c);
  u8 buf[4];
  usize n = char_::encode_utf8_raw(c, buf);
  return f.pad(str::from_utf8_unchecked(buf, n));
}

Result Debug<char32_t>::fmt(char32_t c, Formatter& f) {
  KTL_TRY(f.write_char(U'\''));
  char_::EscapeDebug e = char_::escape_debug_ext(c, {true, true, false});
  if (e.is_char()) KTL_TRY(f.write_char(e.ch()));
  else KTL_TRY(f.write_str(e.as_str()));
  return f.write_char(U'\'');
}

namespace {
// Length of the valid UTF-8 sequence starting at b[i], or 0.
usize valid_seq(const u8* b, usize i, usize n) {
  u8 x = b[i];
  if (x < 0x80) return 1;
  usize w;
  u32 min;
  if ((x & 0xE0) == 0xC0) { w = 2; min = 0x80; }
  else if ((x & 0xF0) == 0xE0) { w = 3; min = 0x800; }
  else if ((x & 0xF8) == 0xF0) { w = 4; min = 0x10000; }
  else return 0;
  if (i + w > n) return 0;
  u32 c = x & (0x7F >> w);
  for (usize k = 1; k < w; ++k) {
    if ((b[i + k] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b[i + k] & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return w;
}
}  // namespace

// C text has no length guarantee of validity: invalid bytes print as U+FFFD,
// one replacement per byte.
Result fmt_c_text(const char* s, usize max_len, bool debug, Formatter& f) {
  usize n = 0;
  while (n < max_len && s[n] != 0) ++n;
  const u8* b = reinterpret_cast<const u8*>(s);
  bool valid = true;
  for (usize i = 0; i < n;) {
    usize w = valid_seq(b, i, n);
    if (w == 0) {
      valid = false;
      break;
    }
    i += w;
  }
  if (valid) {
    str t = str::from_utf8_unchecked(b, n);
    return debug ? Debug<str>::fmt(t, f) : f.pad(t);
  }
  if (debug) KTL_TRY(f.write_char(U'"'));
  for (usize i = 0; i < n;) {
    usize w = valid_seq(b, i, n);
    if (w == 0) {
      KTL_TRY(f.write_char(U'\uFFFD'));
      ++i;
      continue;
    }
    str t = str::from_utf8_unchecked(b + i, w);
    if (debug) {
      usize k = 0;
      char32_t c = next_char(t.as_ptr(), k);
      char_::EscapeDebug e = char_::escape_debug_ext(c, {true, false, true});
      KTL_TRY(f.write_str(e.as_str()));
    } else {
      KTL_TRY(f.write_str(t));
    }
    i += w;
  }
  if (debug) KTL_TRY(f.write_char(U'"'));
  return Ok();
}

Result Display<Location>::fmt(const Location& l, Formatter& f) {
  KTL_TRY(f.write_str(l.file()));
  KTL_TRY(f.write_char(U':'));
  KTL_TRY(Display<u32>::fmt(l.line(), f));
  KTL_TRY(f.write_char(U':'));
  return Display<u32>::fmt(l.column(), f);
}

}  // namespace ktl::fmt
