/*
 * Produces debug, default and Unicode escapes for single characters and whole strings. A single
 * escape is built once into a small buffer with start and end indices, either as ASCII escape text
 * or as one literal character in UTF-8. The string iterators hold the escape of the current
 * character in front_ and decode the next one when it runs out. Display takes another path: it
 * writes what is left of front_, then escapes the remaining text directly, leaving the iterator
 * untouched.
 */
#include "ktl/foundation/char/escape.hpp"

#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/unicode/properties.hpp"

namespace ktl::char_ {

// Stores the character twice: the UTF-8 bytes in buf_ serve as_str(), while c_ is what next() and
// last() return. is_char_ tells them that the bytes form one character, not one each.
void EscapeIterInner::make_printable(EscapeIterInner& e, char32_t c) {
  e.end_ = static_cast<u8>(encode_utf8_raw(c, e.buf_));
  e.is_char_ = true;
  e.c_ = c;
}

void EscapeIterInner::make_backslash(EscapeIterInner& e, u8 c) {
  e.buf_[0] = '\\';
  e.buf_[1] = c;
  e.end_ = 2;
}

void EscapeIterInner::make_unicode(EscapeIterInner& e, char32_t c) {
  // "\u{" hex digits "}" written from the back.
  static constexpr char HEX[] = "0123456789abcdef";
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
}

Option<char32_t> EscapeIterInner::next() {
  if (start_ == end_) return None;
  if (is_char_) {
    // One call uses up all the bytes, since a literal character may take up to four of them.
    start_ = end_;
    return c_;
  }
  return char32_t(buf_[start_++]);
}

Option<char32_t> EscapeIterInner::last() {
  if (start_ == end_) return None;
  char32_t c = is_char_ ? c_ : char32_t(buf_[end_ - 1]);
  start_ = end_;
  return c;
}

Result<void, usize> EscapeIterInner::advance_by(usize n) {
  usize have = len();
  usize step = n < have ? n : have;
  // start_ counts bytes, so a literal character is skipped whole; adding step could stop inside
  // its UTF-8 sequence.
  if (is_char_) {
    if (step == 1) start_ = end_;
  } else {
    start_ = static_cast<u8>(start_ + step);
  }
  if (step == n) return Ok();
  // The error carries the shortfall: skipping 5 with 2 left returns Err(3).
  return Err(n - step);
}

EscapeDebug EscapeDebug::printable(char32_t c) {
  EscapeDebug e;
  make_printable(e, c);
  return e;
}
EscapeDebug EscapeDebug::backslash(u8 c) {
  EscapeDebug e;
  make_backslash(e, c);
  return e;
}
EscapeDebug EscapeDebug::unicode(char32_t c) {
  EscapeDebug e;
  make_unicode(e, c);
  return e;
}

// A single ASCII byte needs no is_char_ flag, because its one buffer byte already equals the
// character.
EscapeDefault EscapeDefault::printable(u8 ascii) {
  EscapeDefault e;
  e.buf_[0] = ascii;
  e.end_ = 1;
  return e;
}
EscapeDefault EscapeDefault::backslash(u8 c) {
  EscapeDefault e;
  make_backslash(e, c);
  return e;
}
EscapeDefault EscapeDefault::unicode(char32_t c) {
  EscapeDefault e;
  make_unicode(e, c);
  return e;
}

EscapeUnicode EscapeUnicode::unicode(char32_t c) {
  EscapeUnicode e;
  make_unicode(e, c);
  return e;
}

// Named escapes are tried first. A quote whose flag is off leaves the switch and goes through the
// printable test like other characters.
EscapeDebug escape_debug_ext(char32_t c, EscapeDebugExtArgs args) {
  switch (c) {
    case U'\0': return EscapeDebug::backslash('0');
    case U'\t': return EscapeDebug::backslash('t');
    case U'\r': return EscapeDebug::backslash('r');
    case U'\n': return EscapeDebug::backslash('n');
    case U'\\': return EscapeDebug::backslash('\\');
    case U'"':
      if (args.escape_double_quote) return EscapeDebug::backslash('"');
      break;
    case U'\'':
      if (args.escape_single_quote) return EscapeDebug::backslash('\'');
      break;
    default:
      // This test precedes is_printable, so with the flag set a grapheme-extending character is
      // escaped even if it counts as printable.
      if (args.escape_grapheme_extended && unicode::is_grapheme_extended(c))
        return EscapeDebug::unicode(c);
      break;
  }
  if (unicode::is_printable(c)) return EscapeDebug::printable(c);
  return EscapeDebug::unicode(c);
}

EscapeDebug escape_debug(char32_t c) { return escape_debug_ext(c, EscapeDebugExtArgs{}); }

EscapeDefault escape_default(char32_t c) {
  switch (c) {
    case U'\t': return EscapeDefault::backslash('t');
    case U'\r': return EscapeDefault::backslash('r');
    case U'\n': return EscapeDefault::backslash('n');
    // Both quotes are escaped unconditionally here, unlike in escape_debug_ext.
    case U'\\':
    case U'\'':
    case U'"': return EscapeDefault::backslash(static_cast<u8>(c));
    default:
      if (c >= 0x20 && c <= 0x7E) return EscapeDefault::printable(static_cast<u8>(c));
      return EscapeDefault::unicode(c);
  }
}

EscapeUnicode escape_unicode(char32_t c) { return EscapeUnicode::unicode(c); }

namespace {
// Used for each character after the first of a string. DebugLater below repeats these values and
// must stay equal to them, or the iterator and Display would give different text.
constexpr EscapeDebugExtArgs LATER_CHARS{false, true, true};
}

StrEscapeDebug::StrEscapeDebug(str s) : ptr_(s.begin()), end_(s.end()) {
  // The first character is escaped up front because it takes the default arguments, not
  // LATER_CHARS. An empty string leaves front_ as default-constructed.
  if (ptr_ != end_) front_ = escape_debug(detail::next_code_point(ptr_));
}
Option<char32_t> StrEscapeDebug::next() {
  for (;;) {
    if (auto c = front_.next(); c.is_some()) return c;
    if (ptr_ == end_) return None;
    // The loop then reads from the refilled escape, which holds at least one character.
    front_ = escape_debug_ext(detail::next_code_point(ptr_), LATER_CHARS);
  }
}

// All characters are treated alike here, so none has to be decoded in advance.
StrEscapeDefault::StrEscapeDefault(str s) : ptr_(s.begin()), end_(s.end()) {}
Option<char32_t> StrEscapeDefault::next() {
  for (;;) {
    if (auto c = front_.next(); c.is_some()) return c;
    if (ptr_ == end_) return None;
    front_ = escape_default(detail::next_code_point(ptr_));
  }
}

StrEscapeUnicode::StrEscapeUnicode(str s) : ptr_(s.begin()), end_(s.end()) {}
Option<char32_t> StrEscapeUnicode::next() {
  for (;;) {
    if (auto c = front_.next(); c.is_some()) return c;
    if (ptr_ == end_) return None;
    front_ = escape_unicode(detail::next_code_point(ptr_));
  }
}

StrEscapeDebug escape_debug(str s) { return StrEscapeDebug(s); }
StrEscapeDefault escape_default(str s) { return StrEscapeDefault(s); }
StrEscapeUnicode escape_unicode(str s) { return StrEscapeUnicode(s); }

}  // namespace ktl::char_

namespace ktl::fmt {

Result Display<char_::EscapeDebug>::fmt(const char_::EscapeDebug& e, Formatter& f) {
  return f.write_str(e.as_str());
}
Result Display<char_::EscapeDefault>::fmt(const char_::EscapeDefault& e, Formatter& f) {
  return f.write_str(e.as_str());
}
Result Display<char_::EscapeUnicode>::fmt(const char_::EscapeUnicode& e, Formatter& f) {
  return f.write_str(e.as_str());
}

namespace {
// Writes the partly consumed front escape, then the escape of every character
// left, with `escape` choosing the form of each.
template <class Front, class Fn>
Result write_str_escape(const Front& front, str rest, Formatter& f, Fn escape) {
  // Only the unread part of the current escape is written, so Display continues where next()
  // stopped.
  KTL_TRY(f.write_str(front.as_str()));
  const u8* p = rest.begin();
  const u8* end = rest.end();
  while (p != end) {
    if (escape.ascii_is_itself) {
      // Runs of plain ASCII go out in one piece.
      const u8* run = p;
      while (p != end && *p >= 0x20 && *p < 0x7F && *p != '\\' && *p != '\'' && *p != '"') ++p;
      // The run stops at quotes, backslashes, controls and bytes from 0x7F up. It is therefore
      // pure ASCII, and `p` stays on a character boundary for next_code_point.
      if (p != run) KTL_TRY(f.write_str(str::from_utf8_unchecked(run, usize(p - run))));
      if (p == end) break;
    }
    auto e = escape(char_::detail::next_code_point(p));
    KTL_TRY(f.write_str(e.as_str()));
  }
  return Ok();
}
// Covers only characters after the first, whose escape the StrEscapeDebug constructor has already
// put in front_.
struct DebugLater {
  bool ascii_is_itself = true;
  char_::EscapeDebug operator()(char32_t c) const { return char_::escape_debug_ext(c, {false, true, true}); }
};
struct DefaultEach {
  bool ascii_is_itself = true;
  char_::EscapeDefault operator()(char32_t c) const { return char_::escape_default(c); }
};
struct UnicodeEach {
  bool ascii_is_itself = false;
  char_::EscapeUnicode operator()(char32_t c) const { return char_::escape_unicode(c); }
};
}  // namespace

Result Display<char_::StrEscapeDebug>::fmt(const char_::StrEscapeDebug& e, Formatter& f) {
  return write_str_escape(e.front(), e.rest(), f, DebugLater{});
}
Result Display<char_::StrEscapeDefault>::fmt(const char_::StrEscapeDefault& e, Formatter& f) {
  return write_str_escape(e.front(), e.rest(), f, DefaultEach{});
}
Result Display<char_::StrEscapeUnicode>::fmt(const char_::StrEscapeUnicode& e, Formatter& f) {
  return write_str_escape(e.front(), e.rest(), f, UnicodeEach{});
}

}  // namespace ktl::fmt
