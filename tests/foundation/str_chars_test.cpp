/*
 * Checks the characters of a str read from both ends, its character count and its UTF-16 units.
 * Random text from valid_text is decoded by the local decode, and the forward and backward
 * iterators have to agree with that result. The counting tests compare ktl::detail::count_chars
 * with a plain byte loop over many lengths and offsets, and a padding test shows that format
 * widths are measured in characters.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ktl/foundation/str/all.hpp"
#include "ktl/heap/fmt/format.hpp"
#include "tests/foundation/str_utf8_reference.hpp"

namespace {

using ktl::str;

// Decoded by the reference: code points from UTF-8 by hand.
std::vector<char32_t> decode(const std::string& s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = s[i];
    // The lead byte gives the width, with no check for broken input, so s has to be valid UTF-8.
    size_t w = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // Masks off the length bits: for C3 A9, w is 2 and the mask 0x1F, so c starts at 3 and becomes
    // 3 << 6 | 0x29 = 0xE9.
    char32_t c = w == 1 ? b : b & (0xFF >> (w + 1));
    for (size_t k = 1; k < w; ++k) c = (c << 6) | (s[i + k] & 0x3F);
    out.push_back(c);
    i += w;
  }
  return out;
}

std::string valid_text(std::mt19937_64& rng, size_t n) {
  // Dropping the broken parts leaves valid text, so the result can be shorter than n.
  std::vector<uint8_t> v = utf8_ref::random_text(rng, n);
  std::string out;
  for (const auto& c : utf8_ref::chunks(v)) out += c.valid;
  return out;
}

TEST(Chars, BothDirectionsAgreeWithTheReference) {
  std::mt19937_64 rng(21);
  for (int round = 0; round < 2000; ++round) {
    std::string text = valid_text(rng, rng() % 100);
    str s = str::from_utf8_unchecked(text.data(), text.size());
    std::vector<char32_t> want = decode(text);
    std::vector<char32_t> fw, bw;
    for (char32_t c : s.chars()) fw.push_back(c);
    auto it = s.chars();
    while (auto c = it.next_back()) bw.push_back(*c);
    std::reverse(bw.begin(), bw.end());
    ASSERT_EQ(fw, want);
    ASSERT_EQ(bw, want);
    ASSERT_EQ(s.chars().count(), want.size());
    // char_indices: offsets are the boundaries
    size_t k = 0;
    for (auto [i, c] : s.char_indices()) {
      ASSERT_TRUE(s.is_char_boundary(i));
      ASSERT_EQ(c, want[k++]);
      ASSERT_EQ(s.slice_from(i).chars().next().unwrap(), c);
    }
    auto ci = s.char_indices();
    if (auto last = ci.next_back()) {
      ASSERT_EQ(s.slice_from(last->first).chars().count(), 1u);
    }
  }
}

TEST(Chars, MixedEndsAndRemainder) {
  auto it = str("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z").chars();
  EXPECT_EQ(it.next().unwrap(), U'a');
  EXPECT_EQ(it.next_back().unwrap(), U'z');
  EXPECT_EQ(it.next_back().unwrap(), U'\U0001F600');
  EXPECT_EQ(it.as_str(), str("\xC3\xA9\xE2\x82\xAC"));
  // Debug shows what is left between the two ends, not the original text.
  EXPECT_EQ(ktl::format("{:?}", it), str("Chars(['\xC3\xA9', '\xE2\x82\xAC'])"));
  EXPECT_EQ(it.next().unwrap(), U'\u00E9');
  EXPECT_EQ(it.next().unwrap(), U'\u20AC');
  EXPECT_TRUE(it.next().is_none());
  EXPECT_TRUE(it.next_back().is_none());
  EXPECT_EQ(ktl::format("{:?}", it), str("Chars([])"));
  EXPECT_EQ(ktl::format("{:?}", str("a'\n").chars()), str("Chars(['a', '\\'', '\\n'])"));
}

// Counting: the word-at-a-time counter against a byte loop, at every length
// and alignment around the thresholds.
TEST(CountChars, AgreesWithCountingLeadBytes) {
  std::mt19937_64 rng(8);
  std::string big = valid_text(rng, 4000);
  for (size_t off = 0; off < 24; ++off) {
    for (size_t len = 0; off + len < big.size() && len < 1700; len += (len < 80 ? 1 : 37)) {
      const char* p = big.data() + off;
      size_t want = 0;
      for (size_t i = 0; i < len; ++i) want += (static_cast<unsigned char>(p[i]) & 0xC0) != 0x80;
      // any byte range (not only boundaries) counts its lead bytes
      str s = str::from_utf8_unchecked(p, len);
      ASSERT_EQ(ktl::detail::count_chars(s), want) << off << " " << len;
    }
  }
  // the documented sample: a 1000-byte mixed string
  std::string mixed;
  while (mixed.size() < 1000) mixed += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // One repetition is 10 bytes and 4 characters, so the loop stops at exactly 1000 bytes, nothing
  // is cut here and the count is 400.
  mixed.resize(1000);
  size_t want = 0;
  // As signed values continuation bytes run from -128 to -65, so >= -64 picks the rest.
  for (unsigned char b : mixed) want += static_cast<signed char>(b) >= -64;
  EXPECT_EQ(ktl::detail::count_chars(str::from_utf8_unchecked(mixed.data(), mixed.size())), want);
  // long runs of continuation bytes exceed a byte lane without the chunking
  std::string conts(192 * 8 * 3 + 5, '\x80');
  EXPECT_EQ(ktl::detail::count_chars(str::from_utf8_unchecked(conts.data(), conts.size())), 0u);
  std::string ascii(192 * 8 * 3 + 5, 'a');
  EXPECT_EQ(ktl::detail::count_chars(str::from_utf8_unchecked(ascii.data(), ascii.size())), ascii.size());
}

TEST(CountChars, PaddingUsesCharacters) {
  std::string t = std::string(40, 'x') + "\xC3\xA9";
  str s = str::from_utf8_unchecked(t.data(), t.size());
  ktl::String out = ktl::format("{:<45}|", s);
  // t is 42 bytes but 41 characters, so width 45 adds 4 spaces; the last 1 is the bar.
  EXPECT_EQ(out.len(), t.size() + 4 + 1);
}

TEST(EncodeUtf16, UnitsAndDebug) {
  std::vector<ktl::u16> units;
  for (ktl::u16 u : str("a\xC3\xA9\xF0\x9F\x98\x80").encode_utf16()) units.push_back(u);
  // U+1F600 less 0x10000 is 0xF600: the top ten bits, 0x3D, give D83D and the low ten, 0x200, give
  // DE00.
  EXPECT_EQ(units, (std::vector<ktl::u16>{0x61, 0xE9, 0xD83D, 0xDE00}));
  EXPECT_EQ(ktl::format("{:?}", str("abc").encode_utf16()), str("EncodeUtf16 { .. }"));
}

}  // namespace
