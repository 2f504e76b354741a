#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/unicode/properties.hpp"

namespace ktl::char_ {

EscapeDebug EscapeDebug::printable(char32_t c) {
  EscapeDebug e;
  e.end_ = static_cast<u8>(encode_utf8_raw(c, e.buf_));
  e.is_char_ = true;
  e.c_ = c;
  return e;
}

EscapeDebug EscapeDebug::backslash(u8 c) {
  EscapeDebug e;
  e.buf_[0] = '\\';
  e.buf_[1] = c;
  e.end_ = 2;
  return e;
}

EscapeDebug EscapeDebug::unicode(char32_t c) {
  // "\u{" hex digits "}" written from the back.
  static constexpr char HEX[] = "0123456789abcdef";
  EscapeDebug e;
  u32 v = c;
  usize i = 10;
  e.buf_[--i] = '}';
  do {
    e.buf_[--i] = static_cast<u8>(HEX[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  e.buf_[--i] = '{';
  e.buf_[--i] = 'u';
  e.buf_[--i] = '\\';
  e.start_ = static_cast<u8>(i);
  e.end_ = 10;
  return e;
}

EscapeDebug escape_debug_ext(char32_t c, EscapeDebugExtArgs args) {
  switch (c) {
    case U'\0': return EscapeDebug::backslash('0');
    case U'\t': return EscapeDebug::backslash('t');
    case U'\r': return EscapeDebug::backslash('r');
    case U'\n': return EscapeDebug::backslash('n');
    case U'\\': return EscapeDebug::backslash('\\');
    case U'"':
      if (args.escape_double_quote) return EscapeDebug::backslash('"');
      return EscapeDebug::printable(c);
    case U'\'':
      if (args.escape_single_quote) return EscapeDebug::backslash('\'');
      return EscapeDebug::printable(c);
    default:
      break;
  }
  if (args.escape_grapheme_extended && unicode::is_grapheme_extended(c)) return EscapeDebug::unicode(c);
  if (unicode::is_printable(c)) return EscapeDebug::printable(c);
  return EscapeDebug::unicode(c);
}

}  // namespace ktl::char_
