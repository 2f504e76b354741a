/*
 * Checks how raw bytes print through ktl::format: {} turns a broken UTF-8 sequence into U+FFFD,
 * while {:?} quotes the text and escapes broken bytes one by one. B wraps a byte vector for
 * formatting, and S copies the result into a std::string for the comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ktl/foundation/str/byte_str.hpp"
#include "ktl/heap/fmt/format.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// The slice points into v, so v has to live until the format call is done; a temporary such as
// B({}) lasts that long.
ktl::ByteStr B(const Bytes& v) { return ktl::ByteStr(ktl::Slice<const ktl::u8>(v.data(), v.size())); }
std::string S(const ktl::String& s) { return std::string(s.as_str().sv()); }

TEST(ByteStr, Display) {
  Bytes v = {'a', 0xF0, 0x90, 0x80, 'b', 0xFF};
  EXPECT_EQ(S(ktl::format("{}", B(v))), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  // 4 characters written: a, U+FFFD, b, U+FFFD
  EXPECT_EQ(S(ktl::format("[{:>6}]", B(v))), "[  a\xEF\xBF\xBD" "b\xEF\xBF\xBD]");
  EXPECT_EQ(S(ktl::format("[{:<6}]", B(v))), "[a\xEF\xBF\xBD" "b\xEF\xBF\xBD  ]");
  // Three spare columns split as one on the left and two on the right.
  EXPECT_EQ(S(ktl::format("[{:*^7}]", B(v))), "[*a\xEF\xBF\xBD" "b\xEF\xBF\xBD**]");
  EXPECT_EQ(S(ktl::format("[{:>3}]", B(v))), "[a\xEF\xBF\xBD" "b\xEF\xBF\xBD]");
  // without an alignment the width is ignored
  EXPECT_EQ(S(ktl::format("[{:6}]", B(v))), "[a\xEF\xBF\xBD" "b\xEF\xBF\xBD]");
  EXPECT_EQ(S(ktl::format("[{:>3}]", B({}))), "[   ]");
}

TEST(ByteStr, Debug) {
  struct Case { Bytes in; std::string want; };
  const Case cases[] = {
      {{}, "\"\""},
      {{0, '\t', '\n', '\r', '"', '\'', '\\', 0x7F, 0x01, 'z'}, "\"\\0\\t\\n\\r\\\"\\'\\\\\\x7f\\x01z\""},
      {{0xC3, 0xA9, 0xCC, 0x81, 0xC2, 0x85}, "\"\xC3\xA9\\u{301}\\u{85}\""},
      {{'a', 0xFF, 0xF0, 0x90, 0x80, 'b'}, "\"a\\xff\\xf0\\x90\\x80b\""},
  };
  for (const Case& c : cases) EXPECT_EQ(S(ktl::format("{:?}", B(c.in))), c.want);
}

}  // namespace
