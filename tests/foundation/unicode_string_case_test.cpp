// String to_lowercase / to_uppercase: the ASCII blocks, the per-character
// mappings and the final-sigma rule.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/unicode/properties.hpp"
#include "ktl/heap/str/case.hpp"
#include "tests/data/unicode_ranges.hpp"

namespace {

std::string s(const ktl::String& x) { return std::string(x.as_str().sv()); }
// The result borrows the bytes of x, so the std::string must outlive it. A temporary made from a
// literal lives until the end of the full expression, which is long enough for the calls in these
// tests.
ktl::str v(const std::string& x) { return ktl::str::from_utf8_unchecked(std::string_view(x)); }

// Appends one character as its one to four UTF-8 bytes; the encoder returns how many it wrote.
void append_utf8(std::string& out, char32_t c) {
  ktl::u8 b[4];
  size_t n = ktl::char_::encode_utf8_raw(c, b);
  out.append(reinterpret_cast<char*>(b), n);
}

TEST(StringCase, Samples) {
  struct Case {
    const char* in;
    const char* lower;
    const char* upper;
  };
  // Sigma becomes the final form ς only if a cased letter comes before it and none comes after,
  // looking past case-ignorable characters on both sides. In "ΑΣ.Α" the full stop is skipped and Α
  // follows, so σ is used; in "ΑΣ Α" the space ends the search, so ς is used.
  const Case cases[] = {
      {"", "", ""},
      {"Hello, World!", "hello, world!", "HELLO, WORLD!"},
      {"@[`{", "@[`{", "@[`{"},  // the neighbours of the letters
      {"ΌΣ", "ός", "ΌΣ"},
      {"ΣΑ", "σα", "ΣΑ"},
      {"Σ", "σ", "Σ"},
      {"A.Σ", "a.ς", "A.Σ"},
      {"ΑΣ.Α", "ασ.α", "ΑΣ.Α"},          // a cased letter follows, past the full stop
      {"ΑΣ Α", "ας α", "ΑΣ Α"},          // a space is not case-ignorable
      {"ΑΣ'", "ας'", "ΑΣ'"},
      {"ΑΣΣ", "ασς", "ΑΣΣ"},
      {"1Σ", "1σ", "1Σ"},
      {"Σ\u0301", "σ\u0301", "Σ\u0301"},  // nothing cased before
      {"Α\u0301Σ", "α\u0301ς", "Α\u0301Σ"},
      {"\u0130", "i\u0307", "\u0130"},
      {"straße", "straße", "STRASSE"},
      {"ŉ", "ŉ", "\u02BCN"},
      {"ﬃ", "ﬃ", "FFI"},
      {"ǅungla", "ǆungla", "ǄUNGLA"},
      {"\U00010400\U00010428", "\U00010428\U00010428", "\U00010400\U00010400"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.in);
    EXPECT_EQ(s(ktl::to_lowercase(v(k.in))), k.lower);
    EXPECT_EQ(s(ktl::to_uppercase(v(k.in))), k.upper);
  }
}

// Around the 16-byte blocks: every prefix length, with the first non-ASCII
// character at every position.
TEST(StringCase, AsciiBlocksAndTail) {
  // The base has 66 characters, so the prefixes span zero to four whole blocks plus a remainder.
  // Its punctuation includes characters next to the letter ranges, which must pass unchanged.
  std::string base = "The Quick Brown Fox Jumps Over The Lazy Dog 0123456789 [\\]^_`{|}~@";
  for (size_t n = 0; n <= base.size(); ++n) {
    // The ASCII after the non-ASCII part has n % 7 characters, zero to six, so the return to ASCII
    // is also tried at different lengths.
    std::string in = base.substr(0, n) + "ÉΣx" + base.substr(0, n % 7);
    std::string lo, up;
    for (unsigned char ch : in.substr(0, n)) {
      // Upper and lower case ASCII letters differ by 32: 'A' is 65 and 'a' is 97. The explicit
      // ranges keep the expected text independent of the locale.
      lo += char(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
      up += char(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
    }
    // Σ follows É (cased) and precedes x (cased): not final.
    lo += "éσx";
    up += "ÉΣX";
    for (unsigned char ch : base.substr(0, n % 7)) {
      lo += char(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
      up += char(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
    }
    ASSERT_EQ(s(ktl::to_lowercase(v(in))), lo) << n;
    ASSERT_EQ(s(ktl::to_uppercase(v(in))), up) << n;
  }
}

// Random strings over a mixed alphabet against a per-character reference
// built from the database lists.
TEST(StringCase, MatchesPerCharacterReference) {
  std::vector<char32_t> alphabet;
  for (const auto& m : unicode_ranges::LOWER) alphabet.push_back(m.from);
  for (const auto& m : unicode_ranges::UPPER) alphabet.push_back(m.from);
  // Sigma is listed twice to raise its odds of being drawn. The space, full stop, digit and
  // combining accent give it varied neighbours.
  for (char32_t c : {U' ', U'.', U'1', U'\u0301', U'\u4E00', U'\U0001F600', U'\u03A3', U'\u03A3'})
    alphabet.push_back(c);
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    std::u32string chars;
    size_t len = rng() % 40;
    for (size_t i = 0; i < len; ++i) {
      // About one character in three is a plain ASCII letter, which mixes ASCII runs with mapped
      // characters.
      chars.push_back(rng() % 3 == 0 ? char32_t(U'a' + rng() % 26) : alphabet[rng() % alphabet.size()]);
    }
    std::string in, up;
    for (char32_t c : chars) {
      append_utf8(in, c);
      // Upper-casing needs no context here, so the expected text is the joined per-character
      // mappings, each of which may hold several characters.
      auto it = ktl::char_::to_uppercase(c);
      while (auto x = it.next()) append_utf8(up, x.unwrap());
    }
    ASSERT_EQ(s(ktl::to_uppercase(v(in))), up);
    std::string lo;
    for (size_t i = 0; i < chars.size(); ++i) {
      char32_t c = chars[i];
      if (c == U'\u03A3') {
        bool before = false, after = false;
        // The test comes before the decrement, so i == 0 runs no step and the unsigned index
        // cannot wrap into an out-of-range access.
        for (size_t j = i; j-- > 0;) {
          // The ignorable test must come first: a character that is both cased and case-ignorable
          // is skipped and does not decide. The first character that is not ignorable settles the
          // answer, cased or not.
          if (ktl::unicode::is_case_ignorable(chars[j])) continue;
          before = ktl::unicode::is_cased(chars[j]);
          break;
        }
        for (size_t j = i + 1; j < chars.size(); ++j) {
          if (ktl::unicode::is_case_ignorable(chars[j])) continue;
          after = ktl::unicode::is_cased(chars[j]);
          break;
        }
        // With no deciding character on a side, its flag stays false. A lone sigma therefore gives
        // σ, and one that ends a word gives ς.
        append_utf8(lo, before && !after ? U'\u03C2' : U'\u03C3');
        continue;
      }
      auto it = ktl::char_::to_lowercase(c);
      while (auto x = it.next()) append_utf8(lo, x.unwrap());
    }
    ASSERT_EQ(s(ktl::to_lowercase(v(in))), lo);
  }
}

TEST(StringCase, CapacityStartsAtInputLength) {
  std::string in(100, 'A');
  ktl::String out = ktl::to_lowercase(v(in));
  EXPECT_EQ(out.len(), 100u);
  // Only a lower bound is checked, since an allocation may be larger than requested.
  EXPECT_GE(out.capacity(), 100u);
  EXPECT_EQ(s(out), std::string(100, 'a'));
  // Growing past the input length (ß → SS) works.
  std::string sz(40, '\0');
  sz.clear();
  for (int i = 0; i < 20; ++i) sz += "ß";
  EXPECT_EQ(s(ktl::to_uppercase(v(sz))), std::string(40, 'S'));
}

}  // namespace
