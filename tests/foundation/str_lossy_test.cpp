#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ktl/foundation/str/all.hpp"
#include "ktl/heap/fmt/format.hpp"
#include "tests/foundation/str_utf8_reference.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<utf8_ref::Chunk> ktl_chunks(const Bytes& v) {
  std::vector<utf8_ref::Chunk> out;
  ktl::Utf8Chunks it(ktl::Slice<const ktl::u8>(v.data(), v.size()));
  while (auto c = it.next()) {
    out.push_back({std::string(c->valid().sv()),
                   std::string(c->invalid().begin(), c->invalid().end())});
  }
  return out;
}

// Strips the fixed wrapper from the Debug output, so the cases list just the quoted source.
std::string debug_lossy(const Bytes& v) {
  ktl::Utf8Chunks it(ktl::Slice<const ktl::u8>(v.data(), v.size()));
  ktl::String s = ktl::format("{:?}", it);
  std::string all(s.as_str().sv());
  // Utf8Chunks { source: "..." }
  const std::string head = "Utf8Chunks { source: ", tail = " }";
  EXPECT_EQ(all.substr(0, head.size()), head);
  return all.substr(head.size(), all.size() - head.size() - tail.size());
}

TEST(Utf8Chunks, SplitsAtEveryBrokenSequence) {
  struct Case { Bytes in; std::vector<utf8_ref::Chunk> want; };
  const Case cases[] = {
      {{}, {}},
      {{'a', 'b'}, {{"ab", ""}}},
      {{0x61, 0xF0, 0x90, 0x80, 0x62}, {{"a", "\xF0\x90\x80"}, {"b", ""}}},
      {{0x61, 0x80, 0x80, 0x62}, {{"a", "\x80"}, {"", "\x80"}, {"b", ""}}},
      {{0xE2, 0x82}, {{"", "\xE2\x82"}}},
      {{0xE2, 0x28, 0xA1}, {{"", "\xE2"}, {"(", "\xA1"}}},
      {{0xED, 0xA0, 0x80}, {{"", "\xED"}, {"", "\xA0"}, {"", "\x80"}}},
      {{0xC3, 0xA9, 0xFF}, {{"\xC3\xA9", "\xFF"}}},
      {{0xF4, 0x90, 0x80, 0x80}, {{"", "\xF4"}, {"", "\x90"}, {"", "\x80"}, {"", "\x80"}}},
  };
  // A broken sequence ends before the first byte that cannot continue it. F0 90 80 62 gives one
  // broken sequence of three bytes, but in ED A0 80 the second byte is already out of range, so
  // the three bytes fail one at a time.
  for (const Case& c : cases) EXPECT_EQ(ktl_chunks(c.in), c.want);
}

TEST(Utf8Chunks, MatchesTheReferenceOnEveryShortClassSequence) {
  Bytes v;
  for (size_t len = 1; len <= 4; ++len) {
    // With 25 class bytes, length 4 alone gives 25^4 = 390625 sequences.
    for (size_t code = 0; code < utf8_ref::class_sequence_count(len); ++code) {
      utf8_ref::class_sequence(len, code, v);
      ASSERT_EQ(ktl_chunks(v), utf8_ref::chunks(v));
    }
  }
}

TEST(Utf8Chunks, MatchesTheReferenceOnRandomText) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 3000; ++round) {
    // The text is cut at a random length, so it may end inside a character.
    Bytes v = utf8_ref::random_text(rng, rng() % 200);
    ASSERT_EQ(ktl_chunks(v), utf8_ref::chunks(v));
  }
}

TEST(Utf8Chunks, RangeForAndChunkDebug) {
  Bytes v = {'a', 0xFF, 'b'};
  std::vector<std::string> seen;
  for (ktl::Utf8Chunk c : ktl::Utf8Chunks(ktl::Slice<const ktl::u8>(v.data(), v.size())))
    seen.push_back(std::string(ktl::format("{:?}", c)));
  EXPECT_EQ(seen, (std::vector<std::string>{"Utf8Chunk { valid: \"a\", invalid: [255] }",
                                             "Utf8Chunk { valid: \"b\", invalid: [] }"}));
}

TEST(Utf8Chunks, LossyDebugForm) {
  struct Case { Bytes in; std::string want; };
  const Case cases[] = {
      {{}, "\"\""},
      {{'a', 0xFF, 'b'}, "\"a\\xFFb\""},
      {{0xF0, 0x90, 0x80}, "\"\\xF0\\x90\\x80\""},
      {{'"', '\'', '\\', '\n', 0}, "\"\\\"\\'\\\\\\n\\0\""},
      {{0xC3, 0xA9, 0xCC, 0x81, 0x0A}, "\"\xC3\xA9\\u{301}\\n\""},
      {{0x01, 0x7F, 0xAB}, "\"\\u{1}\\u{7f}\\xAB\""},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_lossy(c.in), c.want);
}

TEST(Utf8Chunks, WriteLossyReplacesEachBrokenSequenceOnce) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 500; ++round) {
    Bytes v = utf8_ref::random_text(rng, rng() % 100);
    ktl::String out;
    ASSERT_TRUE(ktl::write_lossy(ktl::Slice<const ktl::u8>(v.data(), v.size()), out).is_ok());
    ASSERT_EQ(std::string(out.as_str().sv()), utf8_ref::lossy(v));
  }
}

}  // namespace
