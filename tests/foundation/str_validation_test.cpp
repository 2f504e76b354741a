/*
 * Checks the UTF-8 validator and the strict bool parser. Validation results go through two routes:
 * fixed samples with the exact offset, error length and message text, and generated byte strings
 * compared with an independent reference validator. The generated inputs run from short exhaustive
 * sequences to random text and then to long ASCII runs at shifting start addresses. The random
 * tests use fixed seeds, so a failing round repeats on the next run.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ktl/foundation/num/from_str.hpp"
#include "ktl/foundation/str/all.hpp"
#include "ktl/heap/fmt/format.hpp"
#include "tests/foundation/str_utf8_reference.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

ktl::Result<ktl::str, ktl::Utf8Error> check(const Bytes& v) {
  return ktl::str::from_utf8(ktl::Slice<const ktl::u8>(v.data(), v.size()));
}

// Compares the verdict, the valid prefix and the error length with the reference. A negative
// error_len in the reference stands for an absent one, meaning the input ended inside a sequence.
// A failed ASSERT only returns from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop their own loops.
void expect_like_reference(const Bytes& v) {
  utf8_ref::Validation want = utf8_ref::validate(v);
  auto got = check(v);
  ASSERT_EQ(got.is_ok(), want.ok);
  if (want.ok) {
    ASSERT_EQ(got.ok_ref().len(), v.size());
    return;
  }
  const ktl::Utf8Error& e = got.err_ref();
  ASSERT_EQ(e.valid_up_to(), want.valid_up_to);
  if (want.error_len < 0) {
    ASSERT_TRUE(e.error_len().is_none());
  } else {
    ASSERT_TRUE(e.error_len().is_some());
    ASSERT_EQ(*e.error_len(), size_t(want.error_len));
  }
}

TEST(FromUtf8, SpecSamples) {
  // An error_len of -1 means the error must carry no length.
  struct Case { Bytes in; size_t valid_up_to; int error_len; const char* text; };
  // The error length covers the bytes that still formed a possible prefix. In 'a' 'b' E2 82 'c',
  // two bytes are valid and E2 82 could begin a character, but 'c' breaks it, giving index 2 and
  // length 2. With nothing after the prefix, as in E2 82 alone, the length is absent.
  const Case cases[] = {
      {{0xC0, 0x80}, 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{0xED, 0xA0, 0x80}, 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{0xF4, 0x90, 0x80, 0x80}, 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{0xE2, 0x82}, 0, -1, "incomplete utf-8 byte sequence from index 0"},
      {{0xE2, 0x28, 0xA1}, 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{'a', 'b', 0xE2, 0x82, 'c'}, 2, 2, "invalid utf-8 sequence of 2 bytes from index 2"},
      {{'a', 0xF0, 0x90, 0x80, 'c'}, 1, 3, "invalid utf-8 sequence of 3 bytes from index 1"},
      {{'a', 0xF0, 0x90, 0x80}, 1, -1, "incomplete utf-8 byte sequence from index 1"},
      {{0x80}, 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{0xFF}, 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const Case& c : cases) {
    auto r = check(c.in);
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.err_ref().valid_up_to(), c.valid_up_to);
    EXPECT_EQ(r.err_ref().error_len().is_none(), c.error_len < 0);
    if (c.error_len >= 0) {
      EXPECT_EQ(*r.err_ref().error_len(), size_t(c.error_len));
    }
    EXPECT_EQ(ktl::format("{}", r.err_ref()), ktl::str::from_utf8_unchecked(c.text, strlen(c.text)));
  }
  // Display is not padded
  auto r = check({0xE2, 0x82});
  // The message has 43 characters, so a width of 50 would show seven leading spaces if it were
  // honoured.
  EXPECT_EQ(ktl::format("{:>50}", r.err_ref()), ktl::str("incomplete utf-8 byte sequence from index 0"));
  EXPECT_EQ(ktl::format("{:?}", r.err_ref()), ktl::str("Utf8Error { valid_up_to: 0, error_len: None }"));
  EXPECT_EQ(ktl::format("{:?}", check({0xFF}).err_ref()),
            ktl::str("Utf8Error { valid_up_to: 0, error_len: Some(1) }"));

  // The later samples sit on the edges of the valid ranges: U+FFFF, U+10FFFF, then U+D7FF and
  // U+E000 on either side of the surrogates.
  const char* ok[] = {"", "a", "h\xC3\xA9llo", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF",
                      "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF", "\xEE\x80\x80"};
  for (const char* s : ok) {
    Bytes v(s, s + strlen(s));
    ASSERT_TRUE(check(v).is_ok()) << s;
  }
  Bytes m = {'x', 0xC3, 0xA9};
  auto mr = ktl::str::from_utf8_mut(ktl::Slice<ktl::u8>(m.data(), m.size()));
  ASSERT_TRUE(mr.is_ok());
  // Equal pointers show that the result is a view of the caller's bytes, not a copy.
  EXPECT_EQ(mr.ok_ref().as_ptr(), m.data());
}

TEST(FromUtf8, MatchesTheReferenceOnEveryShortClassSequence) {
  Bytes v;
  for (size_t len = 1; len <= 4; ++len) {
    for (size_t code = 0; code < utf8_ref::class_sequence_count(len); ++code) {
      utf8_ref::class_sequence(len, code, v);
      ASSERT_NO_FATAL_FAILURE(expect_like_reference(v));
    }
  }
  // every pair of bytes
  for (unsigned a = 0; a < 256; ++a)
    for (unsigned b = 0; b < 256; ++b) ASSERT_NO_FATAL_FAILURE(expect_like_reference({uint8_t(a), uint8_t(b)}));
}

TEST(FromUtf8, MatchesTheReferenceOnRandomText) {
  std::mt19937_64 rng(1234);
  for (int round = 0; round < 5000; ++round) {
    Bytes v = utf8_ref::random_text(rng, rng() % 300);
    ASSERT_NO_FATAL_FAILURE(expect_like_reference(v));
  }
}

// Long ASCII runs take the word path: a fault anywhere, at any alignment,
// must still be found at its exact index.
TEST(FromUtf8, FindsFaultsInsideAsciiRunsAtEveryAlignment) {
  std::mt19937_64 rng(99);
  // The largest offset is 15 and the largest length 511, so at most 526 of the 528 bytes are used.
  std::vector<uint8_t> buf(512 + 16);
  const Bytes faults[] = {{0x80}, {0xC3}, {0xE2, 0x82}, {0xF0, 0x90}, {0xC3, 0xA9}, {0xFF}};
  for (int round = 0; round < 4000; ++round) {
    size_t off = rng() % 16, len = rng() % 512;
    // Yields 0x20 to 0x7E, so the filler is ASCII only.
    for (size_t i = 0; i < len; ++i) buf[off + i] = uint8_t(0x20 + rng() % 0x5F);
    Bytes v(buf.begin() + off, buf.begin() + off + len);
    // About a quarter of the rounds stay pure ASCII. The length test comes first because rng() %
    // len would divide by zero on an empty run.
    if (len > 0 && rng() % 4 != 0) {
      const Bytes& f = faults[rng() % 6];
      size_t at = rng() % len;
      // A fault placed near the end is cut off: E2 82 at the last position leaves a lone E2. The
      // pair C3 A9 is a valid character when whole, so some rounds must still succeed.
      for (size_t k = 0; k < f.size() && at + k < len; ++k) v[at + k] = f[k];
    }
    // The bytes go back into buf so that the checked slice starts at the chosen offset; v has its
    // own allocation, whose alignment does not follow off.
    std::copy(v.begin(), v.end(), buf.begin() + off);
    utf8_ref::Validation want = utf8_ref::validate(v);
    auto got = ktl::str::from_utf8(ktl::Slice<const ktl::u8>(buf.data() + off, len));
    ASSERT_EQ(got.is_ok(), want.ok);
    if (!want.ok) {
      ASSERT_EQ(got.err_ref().valid_up_to(), want.valid_up_to);
    }
  }
}

TEST(ParseBool, AcceptsOnlyTrueAndFalse) {
  EXPECT_TRUE(ktl::parse_bool("true").unwrap());
  EXPECT_FALSE(ktl::parse_bool("false").unwrap());
  EXPECT_TRUE(ktl::num::from_str<bool>("true").unwrap());
  EXPECT_TRUE(ktl::num::from_str<bool>("yes").is_err());
  // Near misses: empty, wrong case, trailing space, a number, and a cut-off word.
  for (ktl::str s : {ktl::str(""), ktl::str("True"), ktl::str("true "), ktl::str("1"), ktl::str("fals")}) {
    auto r = ktl::parse_bool(s);
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(ktl::format("{}", r.err_ref()), ktl::str("provided string was not `true` or `false`"));
  }
  // Unlike the UTF-8 error, this message honours the width: 41 characters padded to 45 give four
  // spaces.
  EXPECT_EQ(ktl::format("[{:>45}]", ktl::ParseBoolError{}),
            ktl::str("[    provided string was not `true` or `false`]"));
}

}  // namespace
