// Escapes of characters, strings and bytes, AsciiChar, and the formatter's
// Debug forms that rest on them.
#include <gtest/gtest.h>

#include <string>

#include "ktl/foundation/ascii/ascii_char.hpp"
#include "ktl/foundation/ascii/escape.hpp"
#include "ktl/foundation/char/methods.hpp"
#include "ktl/heap/fmt/format.hpp"
#include "ktl/heap/string.hpp"

using namespace ktl::char_;

namespace {

// Copies the text out, because the argument is usually the temporary returned by format and a view
// into it would dangle after the full expression.
std::string s(const ktl::String& x) { return std::string(x.as_str().sv()); }
// The iterator is taken by value, so a caller can still read its own copy from the same position
// afterwards.
template <class It>
std::string drain(It it) {
  std::u32string out;
  while (auto c = it.next()) out.push_back(c.unwrap());
  // Collected code points go back through a ktl string to become UTF-8, which makes them
  // comparable with the narrow literals in the tables.
  ktl::String b;
  for (char32_t c : out) b.push(c);
  return s(b);
}

// Three routes to the same text have to agree for each row: the stored string, Display, and
// stepping through the iterator.
TEST(CharEscape, DebugExtOptions) {
  struct Case {
    char32_t c;
    EscapeDebugExtArgs args;
    const char* want;
  };
  // The flags are, in order, grapheme-extend, single quote and double quote. Turning off the third
  // leaves U+0022 bare, and turning off the second leaves the apostrophe bare.
  constexpr EscapeDebugExtArgs ALL{true, true, true}, NONE{false, false, false};
  // The NONE rows show what no flag can switch off: NUL, tab, newline, return, backslash, and
  // unprintable characters such as U+00AD. The hex is lower case without leading zeros, so U+0301
  // gives 301.
  const Case cases[] = {
      {U'\0', NONE, "\\0"},
      {U'\t', NONE, "\\t"},
      {U'\n', NONE, "\\n"},
      {U'\r', NONE, "\\r"},
      {U'\\', NONE, "\\\\"},
      {U'"', ALL, "\\\""},
      {U'"', {true, true, false}, "\""},
      {U'\'', ALL, "\\'"},
      {U'\'', {true, false, true}, "'"},
      {U'a', ALL, "a"},
      {U'é', ALL, "é"},
      {U'\u0301', ALL, "\\u{301}"},
      {U'\u0301', NONE, "\u0301"},  // printable (Mn) once grapheme escaping is off
      {U'\u00A0', ALL, "\\u{a0}"},
      {U'\u00AD', NONE, "\\u{ad}"},
      {U'\uE000', ALL, "\\u{e000}"},
      {U'\x7F', ALL, "\\u{7f}"},
      {U'\x1B', ALL, "\\u{1b}"},
      {U' ', ALL, " "},
      {U'\U0010FFFF', ALL, "\\u{10ffff}"},
      {U'\U0001F600', ALL, "😀"},
  };
  for (const auto& k : cases) {
    // Traces the number rather than the character, since many rows hold control characters that
    // would not show in a failure message.
    SCOPED_TRACE(uint32_t(k.c));
    EscapeDebug e = escape_debug_ext(k.c, k.args);
    EXPECT_EQ(std::string(e.as_str().sv()), k.want);
    EXPECT_EQ(s(ktl::format("{}", e)), k.want);
    EXPECT_EQ(drain(e), k.want);
  }
  // The plain function acts as if all the flags were on: both the quote and the combining mark
  // come out escaped.
  EXPECT_EQ(std::string(escape_debug(U'"').as_str().sv()), "\\\"");
  EXPECT_EQ(std::string(escape_debug(U'\u0301').as_str().sv()), "\\u{301}");
}

TEST(CharEscape, DefaultAndUnicode) {
  struct Case {
    char32_t c;
    const char* dflt;
    const char* uni;
  };
  const Case cases[] = {
      {U'\t', "\\t", "\\u{9}"},   {U'\r', "\\r", "\\u{d}"},     {U'\n', "\\n", "\\u{a}"},
      {U'\'', "\\'", "\\u{27}"},  {U'"', "\\\"", "\\u{22}"},    {U'\\', "\\\\", "\\u{5c}"},
      {U' ', " ", "\\u{20}"},     {U'~', "~", "\\u{7e}"},       {U'\0', "\\u{0}", "\\u{0}"},
      {U'\x7F', "\\u{7f}", "\\u{7f}"}, {U'é', "\\u{e9}", "\\u{e9}"},
      {U'\U0010FFFF', "\\u{10ffff}", "\\u{10ffff}"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(uint32_t(k.c));
    EXPECT_EQ(s(ktl::format("{}", escape_default(k.c))), k.dflt);
    EXPECT_EQ(drain(escape_default(k.c)), k.dflt);
    EXPECT_EQ(s(ktl::format("{}", escape_unicode(k.c))), k.uni);
    // Byte size can stand for the character count because these escapes are pure ASCII. For
    // U+10FFFF both are 10.
    EXPECT_EQ(escape_unicode(k.c).len(), std::string(k.uni).size());
    EXPECT_EQ(escape_default(k.c).len(), std::string(k.dflt).size());
  }
}

TEST(CharEscape, IteratorLength) {
  auto e = escape_unicode(U'\u0301');  // \u{301}
  EXPECT_EQ(e.len(), 7u);
  // Skips the backslash, the u and the brace, so the next item is the first hex digit.
  EXPECT_TRUE(e.advance_by(3).is_ok());
  EXPECT_EQ(e.next().unwrap(), U'3');
  // Display prints what remains without using it up: the closing brace is still there for last()
  // below.
  EXPECT_EQ(s(ktl::format("{}", e)), "01}");
  // last() runs on the iterator itself and leaves it empty, which the following next() confirms.
  EXPECT_EQ(e.last().unwrap(), U'}');
  EXPECT_TRUE(e.next().is_none());
  auto c = escape_debug(U'é');  // the character itself: one item
  EXPECT_EQ(c.len(), 1u);
  // Asking for three items when one is left fails with the shortfall, 3 - 1 = 2, and still
  // consumes that one item.
  auto r = c.advance_by(3);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.unwrap_err(), 2u);
  EXPECT_EQ(c.len(), 0u);
  EXPECT_EQ(escape_debug(U'\n').count(), 2u);
}

// A combining mark at the very start would attach itself to whatever text is printed before it, so
// the first position is treated differently from the later ones.
TEST(StrEscape, DebugEscapesGraphemeExtendOnlyFirst) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"e\u0301", "e\u0301"},              // later combining mark stays
      {"\u0301e", "\\u{301}e"},            // first one is escaped
      {"\u0301\u0301", "\\u{301}\u0301"},
      {"a\"b'c\\", "a\\\"b\\'c\\\\"},      // both quotes escaped everywhere
      {"tab\there\n", "tab\\there\\n"},
      {"\u00A0x\u00AD", "\\u{a0}x\\u{ad}"},
      {"é😀\uE000", "é😀\\u{e000}"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.in);
    // No validation happens here, so each row must be valid UTF-8. A row cannot contain NUL
    // either, as the view built from a C string ends at the first one.
    ktl::str in = ktl::str::from_utf8_unchecked(std::string_view(k.in));
    EXPECT_EQ(s(ktl::format("{}", escape_debug(in))), k.want);
    EXPECT_EQ(drain(escape_debug(in)), k.want);
  }
  // A partly consumed iterator displays the rest.
  auto it = escape_debug(ktl::str("\u0301ab"));
  // Two steps remove the backslash and the u of the first escape, which leaves the iterator in the
  // middle of that escape.
  it.next();
  it.next();
  EXPECT_EQ(s(ktl::format("{}", it)), "{301}ab");
}

// Neither of these forms looks at position: the mark is escaped after é just as it would be at the
// front. The Unicode form also escapes plain letters, and empty input gives empty output.
TEST(StrEscape, DefaultAndUnicode) {
  ktl::str in = "a\t'é\u0301";
  EXPECT_EQ(s(ktl::format("{}", escape_default(in))), "a\\t\\'\\u{e9}\\u{301}");
  EXPECT_EQ(drain(escape_default(in)), "a\\t\\'\\u{e9}\\u{301}");
  EXPECT_EQ(s(ktl::format("{}", escape_unicode(ktl::str("ab")))), "\\u{61}\\u{62}");
  EXPECT_EQ(drain(escape_unicode(ktl::str("é"))), "\\u{e9}");
  EXPECT_EQ(s(ktl::format("{}", escape_unicode(ktl::str("")))), "");
}

// The formatter's Debug of characters and strings uses the same escapes, with
// grapheme-extend escaping at every position.
TEST(FormatterDebug, CharAndStr) {
  EXPECT_EQ(s(ktl::format("{:?}", U'é')), "'é'");
  EXPECT_EQ(s(ktl::format("{:?}", U'\u0301')), "'\\u{301}'");
  // Only the quote that would end the literal is escaped: the apostrophe in a character, the
  // double quote in a string.
  EXPECT_EQ(s(ktl::format("{:?}", U'\'')), "'\\''");
  EXPECT_EQ(s(ktl::format("{:?}", U'"')), "'\"'");
  EXPECT_EQ(s(ktl::format("{:?}", U'\u00A0')), "'\\u{a0}'");
  EXPECT_EQ(s(ktl::format("{:?}", U'\u00AD')), "'\\u{ad}'");
  EXPECT_EQ(s(ktl::format("{:?}", U'\uE000')), "'\\u{e000}'");
  EXPECT_EQ(s(ktl::format("{:?}", U' ')), "' '");
  EXPECT_EQ(s(ktl::format("{:?}", U'\0')), "'\\0'");
  EXPECT_EQ(s(ktl::format("{:?}", ktl::str("e\u0301"))), "\"e\\u{301}\"");
  EXPECT_EQ(s(ktl::format("{:?}", ktl::str("'\"\u2028"))), "\"'\\\"\\u{2028}\"");
  // U+0378 is unassigned and gets escaped, while U+323B0 counts as printable and passes through
  // unchanged.
  EXPECT_EQ(s(ktl::format("{:?}", ktl::str("\u0378\U000323B0"))), "\"\\u{378}\U000323B0\"");
}

TEST(AsciiEscape, EveryByte) {
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    std::string want;
    char buf[8];
    // The quotes and the backslash lie inside 0x20 to 0x7E, so their branch has to come before the
    // printable range.
    if (b == '\t') want = "\\t";
    else if (b == '\n') want = "\\n";
    else if (b == '\r') want = "\\r";
    else if (b == '"' || b == '\'' || b == '\\') want = std::string("\\") + char(b);
    else if (b >= 0x20 && b <= 0x7E) want = std::string(1, char(b));
    else {
      // Two digits are required even for small values: 1 gives \x01, four characters that fit the
      // buffer with their terminator.
      std::snprintf(buf, sizeof buf, "\\x%02x", b);
      want = buf;
    }
    auto e = ktl::ascii::escape_default(ktl::u8(b));
    EXPECT_EQ(std::string(e.as_str().sv()), want) << b;
    EXPECT_EQ(e.len(), want.size());
  }
  EXPECT_EQ(s(ktl::format("{}", ktl::ascii::escape_default(0x00))), "\\x00");
  EXPECT_EQ(s(ktl::format("{}", ktl::ascii::escape_default(0x7F))), "\\x7f");
  EXPECT_EQ(s(ktl::format("{}", ktl::ascii::escape_default(0xFF))), "\\xff");
  EXPECT_EQ(s(ktl::format("{}", ktl::ascii::escape_default('"'))), "\\\"");
  // Debug names the type and hides the content, unlike Display.
  EXPECT_EQ(s(ktl::format("{:?}", ktl::ascii::escape_default('a'))), "EscapeDefault { .. }");
  // 0xAB expands to \xab. Taking b from the back and the backslash from the front leaves x and a,
  // so the length is 2 and the last item is a.
  auto e = ktl::ascii::escape_default(0xAB);
  EXPECT_EQ(e.next_back().unwrap(), 'b');
  EXPECT_EQ(e.next().unwrap(), '\\');
  EXPECT_EQ(e.len(), 2u);
  EXPECT_EQ(e.last().unwrap(), 'a');
}

TEST(AsciiEscape, EscapeAscii) {
  // The bytes mix plain characters with escapes of two and four characters, 15 characters in
  // total.
  const ktl::u8 bytes[] = {'a', 0, 'b', '\n', 0xFF, '\'', 'z'};
  ktl::Slice<const ktl::u8> sl(bytes, sizeof bytes);
  const std::string want = "a\\x00b\\n\\xff\\'z";
  EXPECT_EQ(s(ktl::format("{}", ktl::ascii::escape_ascii(sl))), want);
  EXPECT_EQ(s(ktl::format("{:?}", ktl::ascii::escape_ascii(sl))), "EscapeAscii { .. }");
  std::string fwd, back;
  auto it = ktl::ascii::escape_ascii(sl);
  while (auto b = it.next()) fwd.push_back(char(b.unwrap()));
  EXPECT_EQ(fwd, want);
  // Items arrive from the back one character at a time, not one escape at a time, so inserting
  // each at the front restores the forward text.
  auto it2 = ktl::ascii::escape_ascii(sl);
  while (auto b = it2.next_back()) back.insert(back.begin(), char(b.unwrap()));
  EXPECT_EQ(back, want);
  // Taking from both ends meets in the middle, and Display shows what is left.
  auto it3 = ktl::ascii::escape_ascii(sl);
  EXPECT_EQ(it3.next().unwrap(), 'a');
  EXPECT_EQ(it3.next().unwrap(), '\\');
  EXPECT_EQ(it3.next_back().unwrap(), 'z');
  EXPECT_EQ(it3.next_back().unwrap(), '\'');
  // Both ends have stopped inside an escape: \x00 has lost its backslash and \' has lost its
  // quote, and the halves are still shown.
  EXPECT_EQ(s(ktl::format("{}", it3)), "x00b\\n\\xff\\");
  EXPECT_EQ(s(ktl::format("{}", ktl::ascii::escape_ascii({}))), "");
}

TEST(AsciiChar, DisplayAndDebug) {
  using ktl::ascii::AsciiChar;
  // 0x80 is the first value outside 7-bit ASCII. The rows below stay under it, so their unwrap has
  // a value.
  EXPECT_TRUE(AsciiChar::from_u8(0x80).is_none());
  struct Case {
    ktl::u8 b;
    const char* debug;
  };
  const Case cases[] = {
      {0, "'\\0'"},    {'\t', "'\\t'"},  {'\r', "'\\r'"},   {'\n', "'\\n'"}, {'\\', "'\\\\'"},
      {'\'', "'\\''"}, {'"', "'\"'"},    {0x01, "'\\x01'"}, {0x1F, "'\\x1f'"}, {0x7F, "'\\x7f'"},
      {' ', "' '"},    {'a', "'a'"},     {'~', "'~'"},
  };
  for (const auto& k : cases) {
    auto c = AsciiChar::from_u8(k.b).unwrap();
    EXPECT_EQ(s(ktl::format("{:?}", c)), k.debug) << int(k.b);
    // The expected text is built with a count because the first row is a NUL byte, which a C
    // string would turn into empty text.
    EXPECT_EQ(s(ktl::format("{}", c)), std::string(1, char(k.b))) << int(k.b);
  }
  EXPECT_EQ(s(ktl::format("[{:>3}]", AsciiChar::from_u8('x').unwrap())), "[  x]");
  // The argument is a number, not a character code, so 10 has no single decimal digit to return.
  EXPECT_EQ(AsciiChar::digit(7).unwrap().to_char(), U'7');
  EXPECT_TRUE(AsciiChar::digit(10).is_none());
}

}  // namespace
