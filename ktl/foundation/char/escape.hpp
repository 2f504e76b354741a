// Escapes of one character and of a string slice.
//
//   ktl::char_::escape_debug(U'\n').as_str();      // "\\n"
//   ktl::char_::escape_unicode(U'é').as_str();     // "\\u{e9}"
//   ktl::format("{}", ktl::char_::escape_debug(ktl::str("a\u0301")));  // "a\u0301" unchanged
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::char_ {

// Options of the debug escape (bytes 0, 1 and 2 of the option word).
struct EscapeDebugExtArgs {
  bool escape_grapheme_extended = true;  // Grapheme_Extend characters as "\\u{...}".
  bool escape_single_quote = true;       // ' after a backslash.
  bool escape_double_quote = true;       // " after a backslash.
};

// The escape of one character, in a fixed buffer: either the character itself
// (UTF-8) or up to 10 ASCII bytes ("\\u{" + up to 6 hex digits + "}"), with a
// start and end position. Iterating yields characters.
class KTL_API EscapeIterInner {
 public:
  // The text left to yield.
  str as_str() const { return str::from_utf8_unchecked(buf_ + start_, end_ - start_); }
  // The number of characters left (exact).
  usize len() const { return is_char_ ? (start_ < end_ ? 1 : 0) : usize(end_ - start_); }
  bool is_empty() const { return start_ == end_; }
  Option<char32_t> next();
  // Consumes the rest and returns how many characters it held.
  usize count() {
    usize n = len();
    start_ = end_;
    return n;
  }
  // Consumes the rest and returns its last character.
  Option<char32_t> last();
  // Skips n characters; Err(k) when k of them were missing.
  Result<void, usize> advance_by(usize n);

  // True when the escape is the character itself.
  bool is_char() const { return is_char_; }
  // The character, when is_char().
  char32_t ch() const { return c_; }

 protected:
  // Fill a fresh (empty) `e` with: `c` itself as UTF-8; a backslash and the
  // ASCII byte `c`; "\\u{" + lower-case hex of `c` without leading zeros + "}".
  static void make_printable(EscapeIterInner& e, char32_t c);
  static void make_backslash(EscapeIterInner& e, u8 c);
  static void make_unicode(EscapeIterInner& e, char32_t c);

  u8 buf_[10] = {};       // The escape's bytes, between start_ and end_.
  u8 start_ = 0;          // Next byte to yield.
  u8 end_ = 0;            // One past the last byte.
  bool is_char_ = false;  // The buffer holds c_ itself (yielded as one character).
  char32_t c_ = 0;        // The character, when is_char_.
};

// escape_debug / escape_debug_ext of a character.
class KTL_API EscapeDebug : public EscapeIterInner {
 public:
  // The three forms: `c` itself; a backslash and the ASCII byte `c` (as in
  // "\\n"); "\\u{...}" of `c`.
  static EscapeDebug printable(char32_t c);
  static EscapeDebug backslash(u8 c);
  static EscapeDebug unicode(char32_t c);
};
// escape_default of a character.
class KTL_API EscapeDefault : public EscapeIterInner {
 public:
  // The three forms: the ASCII byte itself; a backslash and the ASCII byte
  // `c`; "\\u{...}" of `c`.
  static EscapeDefault printable(u8 ascii);
  static EscapeDefault backslash(u8 c);
  static EscapeDefault unicode(char32_t c);
};
// escape_unicode of a character.
class KTL_API EscapeUnicode : public EscapeIterInner {
 public:
  static EscapeUnicode unicode(char32_t c);  // "\\u{...}" of `c`.
};

// U+0000, tab, line feed, carriage return and backslash become two-character
// escapes; the quotes as the options say; with escape_grapheme_extended a
// Grapheme_Extend character becomes "\\u{...}"; a printable character stays;
// anything else becomes "\\u{...}" (lower-case hex, no leading zeros).
KTL_API EscapeDebug escape_debug_ext(char32_t c, EscapeDebugExtArgs args);
// escape_debug_ext with all three options on.
KTL_API EscapeDebug escape_debug(char32_t c);
// Tab, CR, LF as "\\t" "\\r" "\\n"; ' " and \\ after a backslash; U+0020-U+007E
// as themselves; anything else "\\u{...}".
KTL_API EscapeDefault escape_default(char32_t c);
// Always "\\u{...}".
KTL_API EscapeUnicode escape_unicode(char32_t c);

// String escapes: iterate the characters of each character's escape.
// escape_debug escapes the first character with all options and every later
// one with grapheme-extend escaping off.
class KTL_API StrEscapeDebug {
 public:
  // Borrows `s`, which must outlive the iterator.
  explicit StrEscapeDebug(str s);
  // The next character of the escaped text; None at the end.
  Option<char32_t> next();
  // The input not yet escaped (after the character front() escapes).
  str rest() const { return str::from_utf8_unchecked(ptr_, end_ - ptr_); }
  // What is left of the escape of the current character.
  const EscapeDebug& front() const { return front_; }

 private:
  const u8* ptr_;
  const u8* end_;
  EscapeDebug front_;
};
// The characters of escape_default(str), one escaped character after another.
class KTL_API StrEscapeDefault {
 public:
  // Borrows `s`, which must outlive the iterator.
  explicit StrEscapeDefault(str s);
  // The next character of the escaped text; None at the end.
  Option<char32_t> next();
  // The input not yet escaped (after the character front() escapes).
  str rest() const { return str::from_utf8_unchecked(ptr_, end_ - ptr_); }
  // What is left of the escape of the current character.
  const EscapeDefault& front() const { return front_; }

 private:
  const u8* ptr_;
  const u8* end_;
  EscapeDefault front_;
};
// The characters of escape_unicode(str), one escaped character after another.
class KTL_API StrEscapeUnicode {
 public:
  // Borrows `s`, which must outlive the iterator.
  explicit StrEscapeUnicode(str s);
  // The next character of the escaped text; None at the end.
  Option<char32_t> next();
  // The input not yet escaped (after the character front() escapes).
  str rest() const { return str::from_utf8_unchecked(ptr_, end_ - ptr_); }
  // What is left of the escape of the current character.
  const EscapeUnicode& front() const { return front_; }

 private:
  const u8* ptr_;
  const u8* end_;
  EscapeUnicode front_;
};

// The string with each character escaped as escape_debug, escape_default or escape_unicode
// escapes one character.
KTL_API StrEscapeDebug escape_debug(str s);
KTL_API StrEscapeDefault escape_default(str s);
KTL_API StrEscapeUnicode escape_unicode(str s);

namespace detail {
// Decodes the character at p of valid UTF-8 and advances p.
inline char32_t next_code_point(const u8*& p) {
  u8 x = *p++;
  if (x < 0x80) return x;
  usize w = x < 0xE0 ? 2 : x < 0xF0 ? 3 : 4;
  char32_t c = x & (0x7F >> w);
  for (usize k = 1; k < w; ++k) c = (c << 6) | (*p++ & 0x3F);
  return c;
}
}  // namespace detail

}  // namespace ktl::char_

namespace ktl::fmt {
// Each escape's Display writes the characters it has left.
#define KTL_ESCAPE_DISPLAY(T)                          \
  template <>                                          \
  struct KTL_API Display<T> {                          \
    static Result fmt(const T& e, Formatter& f);       \
  };
KTL_ESCAPE_DISPLAY(char_::EscapeDebug)
KTL_ESCAPE_DISPLAY(char_::EscapeDefault)
KTL_ESCAPE_DISPLAY(char_::EscapeUnicode)
KTL_ESCAPE_DISPLAY(char_::StrEscapeDebug)
KTL_ESCAPE_DISPLAY(char_::StrEscapeDefault)
KTL_ESCAPE_DISPLAY(char_::StrEscapeUnicode)
#undef KTL_ESCAPE_DISPLAY
}  // namespace ktl::fmt
