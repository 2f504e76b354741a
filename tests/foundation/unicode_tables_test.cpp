// Every compact table against the plain range lists generated from the same
// database, for every code point.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/unicode/properties.hpp"
#include "ktl/foundation/unicode/unicode_data.hpp"
#include "tests/data/unicode_ranges.hpp"

namespace {

// One past the last code point, U+10FFFF; loops and vectors use it as an exclusive end.
constexpr uint32_t MAX = 0x110000;

// Expands a range list into one bit per code point. Ranges are half-open: {0x41, 0x5B} would set
// 0x41 to 0x5A. Each must be non-empty and start no earlier than the previous end, so touching
// ranges pass while overlapping or unsorted ones are reported. The checks are non-fatal, and the
// bits are filled in either way.
template <size_t N>
std::vector<bool> members(const unicode_ranges::Range (&rs)[N]) {
  std::vector<bool> bits(MAX, false);
  uint32_t prev_end = 0;
  for (const auto& r : rs) {
    EXPECT_LT(r.begin, r.end);
    EXPECT_LE(prev_end, r.begin) << "range list not sorted";
    prev_end = r.end;
    for (uint32_t c = r.begin; c < r.end; ++c) bits[c] = true;
  }
  return bits;
}

// Pads to at least four digits, so 0x41 gives "U+0041". Even a full 32-bit value needs only 11
// bytes with the terminator, which fits the buffer.
std::string hex(uint32_t c) {
  char b[16];
  std::snprintf(b, sizeof b, "U+%04X", c);
  return b;
}

// Compares `fn` with the list for every code point; stops after a few misses.
template <size_t N>
void expect_agrees(const char* name, bool (*fn)(char32_t), const unicode_ranges::Range (&rs)[N],
                   bool invert = false) {
  // The list is expanded once, so each of the 1,114,112 comparisons is a plain index instead of a
  // search through the ranges.
  std::vector<bool> bits = members(rs);
  int misses = 0;
  size_t count = 0;
  for (uint32_t c = 0; c < MAX && misses < 5; ++c) {
    // With invert set, the list names the code points for which fn must return false, so the
    // expected answer is the opposite of the bit.
    bool want = bits[c] != invert;
    bool got = fn(char32_t(c));
    count += got;
    if (got != want) {
      ++misses;
      ADD_FAILURE() << name << " at " << hex(c) << ": got " << got << ", database says " << want;
    }
  }
  // Guards against a vacuous pass: if both the list and the function were empty, nothing would
  // differ, yet nothing would have been tested.
  EXPECT_GT(count, 0u) << name;
}

TEST(UnicodeTables, PropertiesAgreeWithDatabaseForEveryCodePoint) {
  expect_agrees("is_alphabetic", ktl::char_::is_alphabetic, unicode_ranges::ALPHABETIC);
  expect_agrees("is_lowercase", ktl::char_::is_lowercase, unicode_ranges::LOWERCASE);
  expect_agrees("is_uppercase", ktl::char_::is_uppercase, unicode_ranges::UPPERCASE);
  expect_agrees("is_whitespace", ktl::char_::is_whitespace, unicode_ranges::WHITE_SPACE);
  expect_agrees("is_numeric", ktl::char_::is_numeric, unicode_ranges::NUMERIC);
  expect_agrees("is_grapheme_extended", ktl::unicode::is_grapheme_extended,
                unicode_ranges::GRAPHEME_EXTEND);
  expect_agrees("is_cased", ktl::unicode::is_cased, unicode_ranges::CASED);
  expect_agrees("is_case_ignorable", ktl::unicode::is_case_ignorable, unicode_ranges::CASE_IGNORABLE);
  // The list holds the code points that are not printable, hence the inversion.
  expect_agrees("is_printable", ktl::unicode::is_printable, unicode_ranges::NOT_PRINTABLE, true);
}

// The raw table lookups, without the ASCII answers in front of them.
TEST(UnicodeTables, RawLookupsAgreeAboveAscii) {
  namespace ud = ktl::unicode::unicode_data;
  // Pairs a raw lookup with its expanded list, so one loop can serve tables whose lists have
  // different lengths.
  struct Case {
    const char* name;
    bool (*fn)(char32_t);
    std::vector<bool> bits;
  };
  std::vector<Case> cases;
  // The five lookup_slow functions are the ones the bitmap test uses as its reference. Checking
  // them against the database here therefore also ties the bitmaps to it above ASCII. The
  // remaining three properties are checked through their lookup function directly.
  cases.push_back({"alphabetic", ud::alphabetic::lookup_slow, members(unicode_ranges::ALPHABETIC)});
  cases.push_back({"n", ud::n::lookup_slow, members(unicode_ranges::NUMERIC)});
  cases.push_back({"grapheme_extend", ud::grapheme_extend::lookup_slow, members(unicode_ranges::GRAPHEME_EXTEND)});
  cases.push_back({"cased", ud::cased::lookup_slow, members(unicode_ranges::CASED)});
  cases.push_back({"case_ignorable", ud::case_ignorable::lookup_slow, members(unicode_ranges::CASE_IGNORABLE)});
  cases.push_back({"lowercase", ud::lowercase::lookup, members(unicode_ranges::LOWERCASE)});
  cases.push_back({"uppercase", ud::uppercase::lookup, members(unicode_ranges::UPPERCASE)});
  cases.push_back({"white_space", ud::white_space::lookup, members(unicode_ranges::WHITE_SPACE)});
  for (const auto& k : cases) {
    int misses = 0;
    // Starts at 0x80 because the raw tables leave ASCII to their callers, while the expanded lists
    // may contain it.
    for (uint32_t c = 0x80; c < MAX && misses < 5; ++c) {
      if (k.fn(char32_t(c)) != k.bits[c]) {
        ++misses;
        ADD_FAILURE() << k.name << " at " << hex(c);
      }
    }
  }
  // Out-of-range values are in no set.
  EXPECT_FALSE(ud::alphabetic::lookup_slow(char32_t(0x110000)));
  // This is 0xAA plus a bit above the 21 that code points use. 0xAA itself is alphabetic, so a
  // lookup that dropped the high bits would wrongly answer true.
  EXPECT_FALSE(ud::alphabetic::lookup_slow(char32_t(0x2000AA)));
  EXPECT_FALSE(ud::lowercase::lookup(char32_t(0xFFFFFFFF)));
}

// Checks a case mapping function over the whole code space. A mapping is three slots with unused
// ones zero, and a character absent from the table must map to itself.
template <size_t N>
void expect_mapping(const char* name, ktl::unicode::unicode_data::conversions::CaseMapping (*fn)(char32_t),
                    const unicode_ranges::Mapping (&table)[N]) {
  // Indexes the table by source character. The entries are pointers into the caller's array, and
  // null means there is no mapping.
  std::vector<const unicode_ranges::Mapping*> want(MAX, nullptr);
  for (const auto& m : table) want[m.from] = &m;
  int misses = 0;
  for (uint32_t c = 0; c < MAX && misses < 5; ++c) {
    auto got = fn(char32_t(c));
    // The default expectation is the identity mapping, so U+0031 without an entry expects {0x31,
    // 0, 0}. An entry replaces all three slots, for example {0x53, 0x53, 0} for ß in upper case.
    uint32_t e[3] = {c, 0, 0};
    if (want[c]) std::copy(want[c]->to, want[c]->to + 3, e);
    // The unused slots are compared as well, so leftover data after a short mapping counts as a
    // miss.
    if (uint32_t(got.chars[0]) != e[0] || uint32_t(got.chars[1]) != e[1] || uint32_t(got.chars[2]) != e[2]) {
      ++misses;
      ADD_FAILURE() << name << " of " << hex(c) << ": got " << hex(got.chars[0]) << " " << hex(got.chars[1])
                    << " " << hex(got.chars[2]) << ", database says " << hex(e[0]) << " " << hex(e[1])
                    << " " << hex(e[2]);
    }
  }
}

TEST(UnicodeTables, CaseMappingsAgreeWithDatabaseForEveryCodePoint) {
  namespace conv = ktl::unicode::unicode_data::conversions;
  expect_mapping("to_lower", conv::to_lower, unicode_ranges::LOWER);
  expect_mapping("to_upper", conv::to_upper, unicode_ranges::UPPER);
}

TEST(UnicodeTables, CharacterIteratorsFollowTheMappings) {
  // The iterators hold exactly the mapped characters, in order.
  for (const auto& m : unicode_ranges::UPPER) {
    auto it = ktl::char_::to_uppercase(char32_t(m.from));
    // The length follows from the last non-zero slot: {0x53, 0x53, 0} gives 2. It must be known
    // before the first next(), since len() is checked on the fresh iterator.
    size_t want_len = m.to[2] ? 3 : m.to[1] ? 2 : 1;
    ASSERT_EQ(it.len(), want_len) << hex(m.from);
    for (size_t i = 0; i < want_len; ++i) ASSERT_EQ(uint32_t(it.next().unwrap()), m.to[i]) << hex(m.from);
    // Once the mapped characters are used up, the iterator must report the end and not hand out a
    // zero slot.
    ASSERT_TRUE(it.next().is_none());
  }
  for (const auto& m : unicode_ranges::LOWER) {
    auto it = ktl::char_::to_lowercase(char32_t(m.from));
    size_t want_len = m.to[2] ? 3 : m.to[1] ? 2 : 1;
    ASSERT_EQ(it.len(), want_len) << hex(m.from);
    // Takes the other way through the iterator: last() must give the final mapped character and
    // not an empty slot. For U+0130, which becomes i and U+0307, that is U+0307.
    ASSERT_EQ(uint32_t(it.last().unwrap()), m.to[want_len - 1]) << hex(m.from);
  }
}

// One hand-written expectation per character, covering each property at once. Unlike the range
// lists, these values do not come from the generated data, so they can expose an error shared by
// the tables and the lists.
struct Sample {
  char32_t c;
  bool alphabetic, numeric, lowercase, uppercase, whitespace, printable, grapheme_extend;
};

TEST(UnicodeTables, Samples) {
  const Sample samples[] = {
      // c        alpha  num    lower  upper  ws     print  gext
      {U'\u0000', false, false, false, false, false, false, false},
      {U' ', false, false, false, false, true, true, false},
      {U'A', true, false, false, true, false, true, false},
      {U'z', true, false, true, false, false, true, false},
      {U'7', false, true, false, false, false, true, false},
      {U'\u00A0', false, false, false, false, true, false, false},   // no-break space
      {U'\u00AD', false, false, false, false, false, false, false},  // soft hyphen (Cf)
      {U'\u00AA', true, false, true, false, false, true, false},     // ª: Other_Lowercase
      {U'\u00B2', false, true, false, false, false, true, false},    // superscript two (No)
      {U'\u0301', false, false, false, false, false, true, true},    // combining acute
      {U'\u0378', false, false, false, false, false, false, false},  // unassigned
      {U'\u1680', false, false, false, false, true, false, false},   // ogham space mark
      {U'\u2028', false, false, false, false, true, false, false},   // line separator
      {U'\u3000', false, false, false, false, true, false, false},   // ideographic space
      {U'\u216B', true, true, false, true, false, true, false},      // roman numeral twelve (Nl)
      {U'\uE000', false, false, false, false, false, false, false},  // private use
      {U'\U0001F600', false, false, false, false, false, true, false},
      {U'\U000323B0', true, false, false, false, false, true, false},  // CJK, new in 17.0
      {U'\U000E0100', false, false, false, false, false, true, true},  // variation selector 17 (Mn)
      {U'\U0010FFFF', false, false, false, false, false, false, false},
  };
  // The trace names the character, because the checks below do not print it themselves.
  for (const auto& s : samples) {
    SCOPED_TRACE(hex(s.c));
    EXPECT_EQ(ktl::char_::is_alphabetic(s.c), s.alphabetic);
    EXPECT_EQ(ktl::char_::is_numeric(s.c), s.numeric);
    EXPECT_EQ(ktl::char_::is_lowercase(s.c), s.lowercase);
    EXPECT_EQ(ktl::char_::is_uppercase(s.c), s.uppercase);
    EXPECT_EQ(ktl::char_::is_whitespace(s.c), s.whitespace);
    EXPECT_EQ(ktl::unicode::is_printable(s.c), s.printable);
    EXPECT_EQ(ktl::unicode::is_grapheme_extended(s.c), s.grapheme_extend);
    // Alphanumeric has no column of its own; it must equal alphabetic or numeric. U+216B is both,
    // and U+00B2 is numeric only.
    EXPECT_EQ(ktl::char_::is_alphanumeric(s.c), s.alphabetic || s.numeric);
  }
  // Pins the database version the tables report. The samples depend on it: U+323B0 is noted above
  // as new in 17.0, and U+0378 is expected to be unassigned.
  const auto& v = ktl::unicode::unicode_data::UNICODE_VERSION;
  EXPECT_EQ(v.major, 17);
  EXPECT_EQ(v.minor, 0);
  EXPECT_EQ(v.update, 0);
}

}  // namespace
