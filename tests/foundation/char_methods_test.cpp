// Character methods: case iterators, digits, conversions and their errors,
// UTF-8 / UTF-16 encoding and their panics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ktl/foundation/char/methods.hpp"
#include "ktl/heap/fmt/format.hpp"
#include "ktl/heap/string.hpp"

using namespace ktl::char_;

namespace {

std::string s(const ktl::String& x) { return std::string(x.as_str().sv()); }

// Results stay as code points, so their number can be compared directly with len() of the
// iterator. The argument is a copy and the caller's iterator does not move.
template <class It>
std::u32string drain(It it) {
  std::u32string out;
  while (auto c = it.next()) out.push_back(c.unwrap());
  return out;
}
// Reads from the end until nothing is left, so the result is in reverse order and callers must
// reverse what they expect.
template <class It>
std::u32string drain_back(It it) {
  std::u32string out;
  while (auto c = it.next_back()) out.push_back(c.unwrap());
  return out;
}

TEST(CharCase, MappingsOfOneCharacter) {
  struct Case {
    char32_t c;
    std::u32string lower, upper;
  };
  // U+0000 needs the count constructor, since a literal holding only NUL would convert to an empty
  // string. Characters without a mapping, such as @ and the unassigned U+0378, map to themselves,
  // and the titlecase letter changes in both directions.
  const Case cases[] = {
      {U'A', U"a", U"A"},
      {U'z', U"z", U"Z"},
      {U'@', U"@", U"@"},
      {U'\0', std::u32string(1, U'\0'), std::u32string(1, U'\0')},  // one character, U+0000
      {U'\u0130', U"i\u0307", U"\u0130"},                             // İ
      {U'ß', U"ß", U"SS"},
      {U'ŉ', U"ŉ", U"\u02BCN"},
      {U'\u0390', U"\u0390", U"\u0399\u0308\u0301"},  // three characters
      {U'Σ', U"σ", U"Σ"},                             // no context for one character
      {U'ǅ', U"ǆ", U"Ǆ"},
      {U'\U00010400', U"\U00010428", U"\U00010400"},  // Deseret
      {U'\u0378', U"\u0378", U"\u0378"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(uint32_t(k.c));
    EXPECT_EQ(drain(to_lowercase(k.c)), k.lower);
    EXPECT_EQ(drain(to_uppercase(k.c)), k.upper);
    // The length must be the number of mapped characters and not a fixed one: 1 for a plain
    // letter, 2 for ß in upper case, 3 for U+0390.
    EXPECT_EQ(to_lowercase(k.c).len(), k.lower.size());
    EXPECT_EQ(to_uppercase(k.c).len(), k.upper.size());
    // For U+0390 the reversed expectation is U+0301, U+0308, U+0399.
    std::u32string rev(k.upper.rbegin(), k.upper.rend());
    EXPECT_EQ(drain_back(to_uppercase(k.c)), rev);
  }
}

TEST(CharCase, IteratorOperations) {
  // Both ends draw from the same three items. After one from the front and one from the back, only
  // the middle U+0308 remains, and whichever end asks first gets it.
  auto it = to_uppercase(U'\u0390');  // Ι ̈ ́
  EXPECT_EQ(it.len(), 3u);
  EXPECT_EQ(it.next().unwrap(), U'\u0399');
  EXPECT_EQ(it.len(), 2u);
  EXPECT_EQ(it.next_back().unwrap(), U'\u0301');
  EXPECT_EQ(it.len(), 1u);
  EXPECT_EQ(it.next().unwrap(), U'\u0308');
  // Once the ends have met, both directions keep answering none.
  EXPECT_TRUE(it.next().is_none());
  EXPECT_TRUE(it.next_back().is_none());
  EXPECT_EQ(it.len(), 0u);

  auto a = to_uppercase(U'\u0390');
  // Skips U+0399 and U+0308, leaving the third item.
  EXPECT_TRUE(a.advance_by(2).is_ok());
  EXPECT_EQ(a.next().unwrap(), U'\u0301');
  auto b = to_uppercase(U'\u0390');
  // Five steps over three items use up all of them, and the error carries the steps that could not
  // be made, 5 - 3 = 2.
  auto r = b.advance_by(5);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.unwrap_err(), 2u);
  EXPECT_EQ(b.len(), 0u);
  auto c = to_uppercase(U'\u0390');
  // Skipping from the back drops U+0301, so the next item from that side is U+0308.
  EXPECT_TRUE(c.advance_back_by(1).is_ok());
  EXPECT_EQ(c.next_back().unwrap(), U'\u0308');
  auto c2 = to_uppercase(U'ß');
  // The shortfall is counted the same way from the back: SS has two items, so 3 - 2 = 1.
  auto r2 = c2.advance_back_by(3);
  ASSERT_TRUE(r2.is_err());
  EXPECT_EQ(r2.unwrap_err(), 1u);
  EXPECT_TRUE(to_uppercase(U'ß').advance_by(0).is_ok());

  auto d = to_uppercase(U'ß');
  // count() empties the iterator it is called on, which is why the second call gives 0. last()
  // below behaves alike.
  EXPECT_EQ(d.count(), 2u);
  EXPECT_EQ(d.count(), 0u);
  auto e = to_lowercase(U'\u0130');
  EXPECT_EQ(e.last().unwrap(), U'\u0307');
  EXPECT_TRUE(e.last().is_none());
  // A zero code point is a real item here and must not be mistaken for an unused slot or the end.
  auto z = to_lowercase(U'\0');
  EXPECT_EQ(z.len(), 1u);
  EXPECT_EQ(z.last().unwrap(), U'\0');

  EXPECT_EQ(s(ktl::format("{}", to_uppercase(U'ß'))), "SS");
  EXPECT_EQ(s(ktl::format("{}", to_lowercase(U'\u0130'))), "i\u0307");
  // The mapping is U+02BC followed by N. After one step Display has only the N left to print.
  auto part = to_uppercase(U'ŉ');
  part.next();
  EXPECT_EQ(s(ktl::format("{}", part)), "N");
}

TEST(CharDigits, ToDigit) {
  struct Case {
    char32_t c;
    uint32_t radix;
    int want;  // -1 for None
  };
  // Several rows sit just outside the accepted ranges to catch off-by-one limits: / and : around
  // the digits, @ and [ around the capitals, ` and { around the small letters. Letters count from
  // 10 in either case, so F is 10 + 5 = 15 and z is 10 + 25 = 35.
  const Case cases[] = {
      {U'0', 10, 0}, {U'9', 10, 9}, {U'a', 10, -1}, {U'a', 16, 10}, {U'F', 16, 15},
      {U'g', 16, -1}, {U'z', 36, 35}, {U'Z', 36, 35}, {U'1', 2, 1},  {U'2', 2, -1},
      {U'/', 10, -1}, {U':', 36, -1}, {U'@', 36, -1}, {U'[', 36, -1}, {U'`', 36, -1},
      {U'{', 36, -1}, {U'\0', 36, -1}, {U'٣', 10, -1},  // Arabic-Indic three is not an ASCII digit
      {U'\uFF21', 36, -1}, {U'\U0010FFFF', 36, -1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(uint32_t(k.c));
    auto d = to_digit(k.c, k.radix);
    if (k.want < 0) {
      EXPECT_TRUE(d.is_none());
    } else {
      // Stops the test here when there is no digit, because the unwrap below needs one.
      ASSERT_TRUE(d.is_some());
      EXPECT_EQ(d.unwrap(), uint32_t(k.want));
    }
    // The yes-or-no form has to agree with to_digit on each row, failures included.
    EXPECT_EQ(is_digit(k.c, k.radix), k.want >= 0);
  }
  // A bad radix is a caller error and panics, whereas a character that is no digit gives none. The
  // death check runs in a child process, so the test itself carries on.
  EXPECT_DEATH(to_digit(U'1', 1), "to_digit: invalid radix -- radix must be in the range 2 to 36 inclusive");
  EXPECT_DEATH(to_digit(U'1', 37), "to_digit: invalid radix -- radix must be in the range 2 to 36 inclusive");
}

TEST(CharDigits, FromDigitRoundTrips) {
  for (uint32_t radix = 2; radix <= 36; ++radix) {
    // Counting to 39 goes past the highest radix, so each radix also meets numbers it must refuse.
    for (uint32_t n = 0; n < 40; ++n) {
      auto c = from_digit(n, radix);
      ASSERT_EQ(c.is_some(), n < radix);
      if (c.is_some()) {
        EXPECT_EQ(to_digit(c.unwrap(), radix).unwrap(), n);
      }
    }
  }
  EXPECT_EQ(from_digit(35, 36).unwrap(), U'z');
  // The radix is checked even though 1 would be a valid digit. The message is a regular
  // expression, hence the escaped parentheses.
  EXPECT_DEATH(from_digit(1, 37), "from_digit: radix is too high \\(maximum 36\\)");
}

TEST(CharConvert, FromIntegers) {
  EXPECT_EQ(from_u32(0x41).unwrap(), U'A');
  EXPECT_EQ(from_u32(0x10FFFF).unwrap(), U'\U0010FFFF');
  // 0xD7FF and 0xE000 are the nearest valid neighbours of the surrogate range, whose ends are
  // among the refused values below.
  EXPECT_EQ(from_u32(0xD7FF).unwrap(), char32_t(0xD7FF));
  EXPECT_EQ(from_u32(0xE000).unwrap(), char32_t(0xE000));
  for (uint32_t bad : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
    EXPECT_TRUE(from_u32(bad).is_none()) << bad;
    EXPECT_TRUE(try_from_u32(bad).is_err()) << bad;
  }
  EXPECT_EQ(try_from_u32(0xE9).unwrap(), U'é');
  // U+00FF is the last character that fits a byte and U+0100 the first that does not. The 16-bit
  // pair tests the same edge at U+FFFF.
  EXPECT_EQ(try_into_u8(U'ÿ').unwrap(), 0xFF);
  EXPECT_TRUE(try_into_u8(U'Ā').is_err());
  EXPECT_EQ(try_into_u16(U'\uFFFF').unwrap(), 0xFFFF);
  EXPECT_TRUE(try_into_u16(U'\U00010000').is_err());
  // The byte is taken as a code point and not as UTF-8, and since each byte value is a valid one,
  // there is no failure to report.
  EXPECT_EQ(from_u8(0xE9), U'é');
}

TEST(CharConvert, ParseChar) {
  EXPECT_EQ(parse_char("a").unwrap(), U'a');
  // Characters are counted, not bytes: é takes two bytes in UTF-8 and is accepted, while é! is one
  // character too many.
  EXPECT_EQ(parse_char("é").unwrap(), U'é');
  EXPECT_EQ(parse_char("😀").unwrap(), U'😀');
  EXPECT_EQ(parse_char("").unwrap_err().kind, CharErrorKind::EmptyString);
  EXPECT_EQ(parse_char("ab").unwrap_err().kind, CharErrorKind::TooManyChars);
  EXPECT_EQ(parse_char("é!").unwrap_err().kind, CharErrorKind::TooManyChars);
}

TEST(CharConvert, ErrorTexts) {
  EXPECT_EQ(s(ktl::format("{}", CharTryFromError{})), "converted integer out of range for `char`");
  EXPECT_EQ(s(ktl::format("{}", TryFromCharError{})), "unicode code point out of range");
  EXPECT_EQ(s(ktl::format("{}", ParseCharError{CharErrorKind::EmptyString})),
            "cannot parse char from empty string");
  EXPECT_EQ(s(ktl::format("{}", ParseCharError{CharErrorKind::TooManyChars})), "too many characters in string");
  EXPECT_EQ(s(ktl::format("{}", DecodeUtf16Error{0xD800})), "unpaired surrogate found: d800");
  // Through pad: width and alignment apply.
  EXPECT_EQ(s(ktl::format("[{:>33}]", TryFromCharError{})), "[  unicode code point out of range]");
  EXPECT_EQ(s(ktl::format("{:.7}", CharTryFromError{})), "convert");
  // Debug prints the unit in decimal, 0xDC01 = 56321, where Display uses bare lower-case hex.
  EXPECT_EQ(s(ktl::format("{:?}", DecodeUtf16Error{0xDC01})), "DecodeUtf16Error { code: 56321 }");
  EXPECT_EQ(s(ktl::format("{:?}", ParseCharError{CharErrorKind::TooManyChars})),
            "ParseCharError { kind: TooManyChars }");
}

TEST(CharConvert, DecodeUtf16) {
  // 0xD83D and 0xDE00 join into U+1F600, which is 128512. The lone 0xDC00 is an error, and so is
  // 0xD800 before 0x0042, but that following unit is not swallowed and still decodes to 66. The
  // final 0xD800 has no partner left.
  const uint16_t units[] = {0x0041, 0xD83D, 0xDE00, 0xDC00, 0xD800, 0x0042, 0xD800};
  DecodeUtf16 it(ktl::Slice<const uint16_t>(units, 7));
  std::vector<std::string> got;
  // The outer value tells whether input remains, the inner one whether decoding worked, so an
  // unpaired surrogate does not end the loop.
  while (auto r = it.next()) {
    auto v = std::move(r).unwrap();
    got.push_back(v.is_ok() ? std::to_string(uint32_t(v.unwrap())) : "err " + std::to_string(v.unwrap_err().code));
  }
  std::vector<std::string> want = {"65", "128512", "err 56320", "err 55296", "66", "err 55296"};
  EXPECT_EQ(got, want);
}

TEST(CharEncode, Utf8AndUtf16) {
  struct Case {
    char32_t c;
    std::string utf8;
    std::vector<uint16_t> utf16;
  };
  // Rows sit on both sides of each change in length: 0x7F, 0x7FF and 0xFFFF for UTF-8, and 0xFFFF
  // alone for UTF-16. Pairs encode the value minus 0x10000, so U+10FFFF leaves 0xFFFFF and gives
  // 0xDBFF, 0xDFFF.
  const Case cases[] = {
      {U'\0', std::string(1, '\0'), {0}},
      {U'\x7F', "\x7F", {0x7F}},
      {U'\u0080', "\xC2\x80", {0x80}},
      {U'\u07FF', "\xDF\xBF", {0x7FF}},
      {U'\u0800', "\xE0\xA0\x80", {0x800}},
      {U'\uFFFF', "\xEF\xBF\xBF", {0xFFFF}},
      {U'\U00010000', "\xF0\x90\x80\x80", {0xD800, 0xDC00}},
      {U'\U0010FFFF', "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
  };
  for (const auto& k : cases) {
    ktl::u8 buf[4] = {};
    // The result covers just the bytes written, not the whole buffer: U+0080 yields two of the
    // four.
    ktl::str t = encode_utf8(k.c, ktl::Slice<ktl::u8>(buf, 4));
    EXPECT_EQ(std::string(t.sv()), k.utf8);
    EXPECT_EQ(len_utf8(k.c), k.utf8.size());
    ktl::u16 w[2] = {};
    auto u = encode_utf16(k.c, ktl::Slice<ktl::u16>(w, 2));
    EXPECT_EQ(std::vector<uint16_t>(u.begin(), u.end()), k.utf16);
    EXPECT_EQ(len_utf16(k.c), k.utf16.size());
    // Exactly the needed space is enough.
    ktl::u8 exact[4];
    EXPECT_EQ(encode_utf8(k.c, ktl::Slice<ktl::u8>(exact, k.utf8.size())).len(), k.utf8.size());
  }
  ktl::u8 b[4];
  ktl::u16 w[2];
  // The slice length is the limit, not the array behind it. The panic text pads the code point to
  // at least four hex digits, as in 00E9.
  EXPECT_DEATH(encode_utf8(U'é', ktl::Slice<ktl::u8>(b, 1)),
               "encode_utf8: need 2 bytes to encode U\\+00E9 but buffer has just 1");
  EXPECT_DEATH(encode_utf8(U'\U0010FFFF', ktl::Slice<ktl::u8>(b, 3)),
               "encode_utf8: need 4 bytes to encode U\\+10FFFF but buffer has just 3");
  // The numbers in this message count 16-bit units: U+1F600 needs a pair and has room for one.
  EXPECT_DEATH(encode_utf16(U'😀', ktl::Slice<ktl::u16>(w, 1)),
               "encode_utf16: need 2 bytes to encode U\\+1F600 but buffer has just 1");
  EXPECT_DEATH(encode_utf16(U'a', ktl::Slice<ktl::u16>(w, 0)),
               "encode_utf16: need 1 bytes to encode U\\+0061 but buffer has just 0");
}

}  // namespace
