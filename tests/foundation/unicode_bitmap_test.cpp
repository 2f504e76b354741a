// The two-level bitmaps against the run tables and printable tables they
// replace in the lookups, for every code point and a few values past the
// last one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "ktl/foundation/unicode/properties.hpp"
#include "ktl/foundation/unicode/unicode_data.hpp"

namespace {

namespace ud = ktl::unicode::unicode_data;

constexpr uint32_t MAX = 0x110000;
constexpr uint32_t PAST[] = {MAX, 0x110100, 0x1FFFFF, 0x200000, 0x2000AA, 0xFFFFFFFF};

struct Pair {
  const char* name;
  bool (*fast)(char32_t);
  bool (*slow)(char32_t);
  uint32_t from;  // the run tables leave ASCII to their callers
};

void expect_same(const Pair& p) {
  int misses = 0;
  size_t members = 0;
  for (uint32_t c = p.from; c < MAX && misses < 5; ++c) {
    bool want = p.slow(char32_t(c));
    members += want;
    if (p.fast(char32_t(c)) != want) {
      ++misses;
      char b[16];
      std::snprintf(b, sizeof b, "U+%04X", c);
      ADD_FAILURE() << p.name << " differs at " << b << ": reference says " << want;
    }
  }
  for (uint32_t c : PAST) EXPECT_EQ(p.fast(char32_t(c)), p.slow(char32_t(c))) << p.name << " " << c;
  EXPECT_GT(members, 0u) << p.name;
}

TEST(UnicodeBitmaps, EqualTheRunTablesForEveryCodePoint) {
  const Pair pairs[] = {
      {"alphabetic", ud::alphabetic::lookup, ud::alphabetic::lookup_slow, 0x80},
      {"n", ud::n::lookup, ud::n::lookup_slow, 0x80},
      {"grapheme_extend", ud::grapheme_extend::lookup, ud::grapheme_extend::lookup_slow, 0x80},
      {"cased", ud::cased::lookup, ud::cased::lookup_slow, 0x80},
      {"case_ignorable", ud::case_ignorable::lookup, ud::case_ignorable::lookup_slow, 0x80},
  };
  for (const Pair& p : pairs) expect_same(p);
}

TEST(UnicodeBitmaps, PrintableEqualsThePlaneTablesForEveryCodePoint) {
  expect_same({"is_printable", ktl::unicode::is_printable, ktl::unicode::detail::is_printable_slow, 0});
}

}  // namespace
