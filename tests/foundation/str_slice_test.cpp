/*
 * Checks slicing of str by byte offsets: good ranges give views, get returns none for bad ones,
 * and slice panics with a message naming the fault. The death tests match that message as a
 * regular expression against the output of the dying child process, so brackets, dots and
 * backslashes in the patterns are escaped.
 */
#include <gtest/gtest.h>

#include <string>

#include "ktl/foundation/str/all.hpp"

namespace {

using ktl::str;

TEST(StrSlice, GoodRanges) {
  // Six bytes: h at 0, a two-byte character at 1 and 2, llo at 3 to 5, so offset 2 is the one that
  // is not a boundary.
  str s = "h\xC3\xA9llo";
  EXPECT_EQ(s.slice(0, 1), str("h"));
  EXPECT_EQ(s.slice(1, 3), str("\xC3\xA9"));
  EXPECT_EQ(s.slice_from(3), str("llo"));
  EXPECT_EQ(s.slice_to(6), s);
  EXPECT_EQ(s.slice(6, 6), str(""));
  EXPECT_EQ(s.slice_inclusive(1, 2), str("\xC3\xA9"));
  EXPECT_TRUE(s.get(0, 2).is_none());
  EXPECT_TRUE(s.get(0, 7).is_none());
  EXPECT_TRUE(s.get(3, 1).is_none());
  EXPECT_EQ(*s.get(3, 6), str("llo"));
  EXPECT_EQ(s.floor_char_boundary(2), 1u);
  EXPECT_EQ(s.floor_char_boundary(100), 6u);
  auto [a, b] = s.split_at(3);
  EXPECT_EQ(a, str("h\xC3\xA9"));
  EXPECT_EQ(b, str("llo"));
}

TEST(StrSliceDeathTest, Messages) {
  str s = "h\xC3\xA9llo";
  EXPECT_DEATH((void)s.slice(0, 2),
               "byte index 2 is not a char boundary; it is inside '\xC3\xA9' \\(bytes 1\\.\\.3\\) of `h\xC3\xA9llo`\n");
  EXPECT_DEATH((void)s.slice(2, 3), "byte index 2 is not a char boundary; it is inside '\xC3\xA9' \\(bytes 1\\.\\.3\\)");
  EXPECT_DEATH((void)s.slice(0, 9), "byte index 9 is out of bounds of `h\xC3\xA9llo`\n");
  EXPECT_DEATH((void)s.slice(8, 9), "byte index 8 is out of bounds of `h\xC3\xA9llo`\n");
  EXPECT_DEATH((void)s.slice(3, 1), "begin <= end \\(3 <= 1\\) when slicing `h\xC3\xA9llo`\n");
  // An inclusive end needs one added to become exclusive, and the largest size_t would wrap to 0.
  EXPECT_DEATH((void)s.slice_inclusive(0, ~size_t(0)), "attempted to index str up to maximum usize\n");
  // the panic names the caller's line
  EXPECT_DEATH((void)s.slice(0, 9), "str_slice_test.cpp:[0-9]+:[0-9]+:\n");
  // an escape in the character's Debug form
  str t = "a\xCC\x81";
  EXPECT_DEATH((void)t.slice(0, 2), "inside '\\\\u\\{301\\}' \\(bytes 1\\.\\.3\\)");
}

TEST(StrSliceDeathTest, LongTextsAreShownCut) {
  std::string text(300, 'a');
  str s = str::from_utf8_unchecked(text.data(), text.size());
  std::string shown = std::string(256, 'a') + "`\\[\\.\\.\\.\\]\n";
  EXPECT_DEATH((void)s.slice(0, 301), "byte index 301 is out of bounds of `" + shown);
  // a character across byte 256 moves the cut down to its start
  std::string mixed = std::string(255, 'a') + "\xC3\xA9" + std::string(43, 'b');
  str m = str::from_utf8_unchecked(mixed.data(), mixed.size());
  // The two-byte character fills bytes 255 and 256, so a cut at 256 would split it; 255 bytes are
  // shown.
  EXPECT_DEATH((void)m.slice(5, 1), "begin <= end \\(5 <= 1\\) when slicing `" + std::string(255, 'a') + "`\\[\\.\\.\\.\\]\n");
  // exactly 256 bytes is shown whole
  std::string exact(256, 'c');
  str e = str::from_utf8_unchecked(exact.data(), exact.size());
  EXPECT_DEATH((void)e.slice(0, 257), "out of bounds of `" + exact + "`\n");
}

}  // namespace
