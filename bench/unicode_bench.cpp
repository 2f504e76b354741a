// String case conversion against a naive per-character loop over the same
// tables, and property lookups against a binary search over the plain range
// lists (and glibc's wide-character classification).
#include <algorithm>
#include <clocale>
#include <cwctype>
#include <random>
#include <string>
#include <vector>

#include "bench/support/pair.hpp"
#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/unicode/properties.hpp"
#include "ktl/heap/str/case.hpp"
#include "tests/data/unicode_ranges.hpp"

namespace {

// Case conversion goes through run_case, which first compares the ktl output with a per-character
// loop and then times the one that its Ktl flag selects. Property lookups go through run_lookup,
// which counts how many of 65,536 random code points satisfy a predicate, and the ktl variants
// first compare their answers with the range list. Texts and code points come from fixed seeds and
// are built once, so all sides see the same input. The macros generate functions whose names are
// written out again in the registrations at the end, so a new property needs an entry in both
// places.
constexpr size_t MIB = 1 << 20;

std::string make_ascii() {
  // Mixes upper and lower case, so both conversions have letters to change. The modulus in the
  // loop below must match the 12 entries.
  const std::string words[] = {"The ", "quick ", "Brown ", "FOX ", "jumps ", "over ", "the ", "Lazy ",
                               "dog. ", "0123 ", "Hello, ", "World! "};
  std::mt19937 rng(1);
  std::string s;
  while (s.size() < MIB) s += words[rng() % 12];
  s.resize(MIB);
  return s;
}

std::string make_mixed() {
  // Latin, accented Latin, Greek (no capital sigma), Cyrillic, CJK, emoji.
  const std::string words[] = {"Hello ", "Grüße ", "Straße ", "ÉCOLE ", "Ελληνικά ", "ΑΘΗΝΑ ", "Привет ",
                               "МОСКВА ", "日本語 ", "中文 ", "😀 ", "İstanbul ", "naïve "};
  std::mt19937 rng(2);
  std::string s;
  while (s.size() < MIB) s += words[rng() % 13];
  while (s.size() > MIB) s.pop_back();
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  // The loop above removed trailing continuation bytes, so the last byte is now ASCII or a lead
  // byte, and a lead byte goes too. Even a complete final character is dropped this way: C3 A9 at
  // the end loses both bytes. What remains is valid UTF-8, a few bytes short of 1 MiB.
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
  return s;
}

const std::string& ascii_text() {
  static const std::string s = make_ascii();
  return s;
}
const std::string& mixed_text() {
  static const std::string s = make_mixed();
  return s;
}
// The view borrows the bytes of s, so s must outlive it; the static texts do.
ktl::str view(const std::string& s) { return ktl::str::from_utf8_unchecked(std::string_view(s)); }

// One character at a time through the same tables (the character iterators).
template <bool Lower>
ktl::String naive(ktl::str s) {
  // The input length is only a starting size, because the output can be longer: the two bytes of İ
  // become i plus a combining dot, three bytes in lowercase.
  ktl::String out = ktl::String::with_capacity(s.len());
  const ktl::u8* p = s.begin();
  const ktl::u8* end = s.end();
  while (p != end) {
    // Also moves p past the character, which is the loop's only progress. It relies on valid
    // UTF-8, so that p lands exactly on end.
    char32_t c = ktl::char_::detail::next_code_point(p);
    if constexpr (Lower) {
      auto it = ktl::char_::to_lowercase(c);
      while (auto x = it.next()) out.push(x.unwrap());
    } else {
      // An iterator is needed because one character can map to several: ß in uppercase yields S
      // twice.
      auto it = ktl::char_::to_uppercase(c);
      while (auto x = it.next()) out.push(x.unwrap());
    }
  }
  return out;
}

template <bool Lower, const std::string& (*Text)(), bool Ktl>
void run_case(benchmark::State& state) {
  ktl::str in = view(Text());
  {
    // The inner block frees both strings before timing starts. They can be equal because the texts
    // hold no capital sigma, whose lowercase form depends on its place in the word, which a loop
    // over single characters cannot see.
    ktl::String a = Lower ? ktl::to_lowercase(in) : ktl::to_uppercase(in);
    ktl::String b = naive<Lower>(in);
    if (!(a.as_str() == b.as_str())) state.SkipWithError("ktl and the naive loop disagree");
  }
  for (auto _ : state) {
    // Ktl and Lower are compile-time constants, so the choice costs nothing at run time.
    // Allocating and freeing the output is timed on both sides.
    ktl::String out = Ktl ? (Lower ? ktl::to_lowercase(in) : ktl::to_uppercase(in)) : naive<Lower>(in);
    benchmark::DoNotOptimize(out.as_ptr());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.len()));
}

// Random code points, weighted towards the assigned planes.
const std::vector<char32_t>& random_code_points() {
  static const std::vector<char32_t> cps = [] {
    std::mt19937 rng(3);
    std::vector<char32_t> v;
    // The shift binds tighter than the comparison, so the loop runs until there are 65,536
    // entries.
    while (v.size() < 1 << 16) {
      // About one draw in three covers the full range up to 0x10FFFF; the others stay below
      // 0x20000, in the first two planes.
      uint32_t c = rng() % 3 == 0 ? rng() % 0x110000 : rng() % 0x20000;
      // Surrogates are not characters. Nothing is pushed for them and the loop draws again, so the
      // final size is unaffected.
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      v.push_back(char32_t(c));
    }
    return v;
  }();
  return cps;
}

template <size_t N>
bool in_ranges(const unicode_ranges::Range (&rs)[N], uint32_t c) {
  // Finds the first range that starts after c, so the one before it is the only range that can
  // hold c. The list must be sorted by begin and free of overlaps. With [65, 91) and [97, 123), c
  // = 95 finds the second range, and the first one ends at 91, so the answer is no.
  auto it = std::upper_bound(rs, rs + N, c, [](uint32_t x, const unicode_ranges::Range& r) { return x < r.begin; });
  // When c lies below the first range there is no previous one. Testing that first avoids reading
  // before the array.
  return it != rs && c < (it - 1)->end;
}

template <class Fn>
void run_lookup(benchmark::State& state, Fn fn) {
  const auto& cps = random_code_points();
  for (auto _ : state) {
    size_t hits = 0;
    // Summing the answers makes each lookup count towards a value that is kept, so none can be
    // dropped as unused.
    for (char32_t c : cps) hits += fn(c);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(cps.size()));
}

// Both the function and the list are template arguments, fixed at compile time. The check covers
// the sampled code points, not all of Unicode, and stops at the first mismatch.
template <bool (*Ktl)(char32_t), const auto& Ranges>
bool check_against_ranges(benchmark::State& state) {
  for (char32_t c : random_code_points()) {
    if (Ktl(c) != in_ranges(Ranges, uint32_t(c))) {
      state.SkipWithError("table lookup disagrees with the range list");
      return false;
    }
  }
  return true;
}

// The ktl function returns before its timed loop if the check fails. The ranges function has no
// check, as the list is itself the reference.
#define RANGES_PAIR(name, ktl_fn, RANGES)                                                           \
  void name##_ktl(benchmark::State& state) {                                                       \
    if (!check_against_ranges<ktl_fn, RANGES>(state)) return;                                      \
    run_lookup(state, [](char32_t c) { return ktl_fn(c); });                                       \
  }                                                                                                \
  void name##_ranges(benchmark::State& state) {                                                    \
    run_lookup(state, [](char32_t c) { return in_ranges(RANGES, uint32_t(c)); });                  \
  }
// The iswalpha family follows the current locale, and a program starts in the "C" locale, so a
// UTF-8 locale is set first; this applies to the whole process. Its answers are timed but not
// compared with the range list.
#define LOOKUP_PAIR(name, ktl_fn, RANGES, wfn)                                                      \
  RANGES_PAIR(name, ktl_fn, RANGES)                                                                \
  void name##_glibc(benchmark::State& state) {                                                     \
    std::setlocale(LC_ALL, "C.UTF-8");                                                             \
    run_lookup(state, [](char32_t c) { return wfn(wint_t(c)) != 0; });                             \
  }

LOOKUP_PAIR(is_alphabetic_random, ktl::char_::is_alphabetic, unicode_ranges::ALPHABETIC, std::iswalpha)
LOOKUP_PAIR(is_lowercase_random, ktl::char_::is_lowercase, unicode_ranges::LOWERCASE, std::iswlower)
LOOKUP_PAIR(is_uppercase_random, ktl::char_::is_uppercase, unicode_ranges::UPPERCASE, std::iswupper)
LOOKUP_PAIR(is_whitespace_random, ktl::char_::is_whitespace, unicode_ranges::WHITE_SPACE, std::iswspace)
// No glibc class matches these exactly; the range search is the peer.
RANGES_PAIR(is_numeric_random, ktl::char_::is_numeric, unicode_ranges::NUMERIC)
RANGES_PAIR(is_grapheme_extended_random, ktl::unicode::is_grapheme_extended, unicode_ranges::GRAPHEME_EXTEND)
RANGES_PAIR(is_cased_random, ktl::unicode::is_cased, unicode_ranges::CASED)
RANGES_PAIR(is_case_ignorable_random, ktl::unicode::is_case_ignorable, unicode_ranges::CASE_IGNORABLE)

void is_printable_ktl(benchmark::State& state) {
  for (char32_t c : random_code_points()) {
    // The list holds the characters that are not printable, so the two answers should be opposite
    // and equality is the mismatch.
    if (ktl::unicode::is_printable(c) == in_ranges(unicode_ranges::NOT_PRINTABLE, uint32_t(c))) {
      state.SkipWithError("is_printable disagrees with the range list");
      return;
    }
  }
  run_lookup(state, [](char32_t c) { return ktl::unicode::is_printable(c); });
}
void is_printable_ranges(benchmark::State& state) {
  // Negated for the same reason, so this side counts the same hits as the ktl side.
  run_lookup(state, [](char32_t c) { return !in_ranges(unicode_ranges::NOT_PRINTABLE, uint32_t(c)); });
}
void is_printable_glibc(benchmark::State& state) {
  std::setlocale(LC_ALL, "C.UTF-8");
  run_lookup(state, [](char32_t c) { return std::iswprint(wint_t(c)) != 0; });
}

}  // namespace

// The extra parentheses keep the commas between the template arguments from being taken as macro
// argument separators.
KTL_BENCH_PAIR(to_lowercase_ascii_1MiB, ktl, (run_case<true, ascii_text, true>));
KTL_BENCH_PAIR(to_lowercase_ascii_1MiB, naive, (run_case<true, ascii_text, false>));
KTL_BENCH_PAIR(to_uppercase_ascii_1MiB, ktl, (run_case<false, ascii_text, true>));
KTL_BENCH_PAIR(to_uppercase_ascii_1MiB, naive, (run_case<false, ascii_text, false>));
KTL_BENCH_PAIR(to_lowercase_mixed_1MiB, ktl, (run_case<true, mixed_text, true>));
KTL_BENCH_PAIR(to_lowercase_mixed_1MiB, naive, (run_case<true, mixed_text, false>));
KTL_BENCH_PAIR(to_uppercase_mixed_1MiB, ktl, (run_case<false, mixed_text, true>));
KTL_BENCH_PAIR(to_uppercase_mixed_1MiB, naive, (run_case<false, mixed_text, false>));
KTL_BENCH_PAIR(is_alphabetic_random, ktl, is_alphabetic_random_ktl);
KTL_BENCH_PAIR(is_alphabetic_random, ranges, is_alphabetic_random_ranges);
KTL_BENCH_PAIR(is_alphabetic_random, glibc, is_alphabetic_random_glibc);
KTL_BENCH_PAIR(is_lowercase_random, ktl, is_lowercase_random_ktl);
KTL_BENCH_PAIR(is_lowercase_random, ranges, is_lowercase_random_ranges);
KTL_BENCH_PAIR(is_lowercase_random, glibc, is_lowercase_random_glibc);
KTL_BENCH_PAIR(is_uppercase_random, ktl, is_uppercase_random_ktl);
KTL_BENCH_PAIR(is_uppercase_random, ranges, is_uppercase_random_ranges);
KTL_BENCH_PAIR(is_uppercase_random, glibc, is_uppercase_random_glibc);
KTL_BENCH_PAIR(is_numeric_random, ktl, is_numeric_random_ktl);
KTL_BENCH_PAIR(is_numeric_random, ranges, is_numeric_random_ranges);
KTL_BENCH_PAIR(is_grapheme_extended_random, ktl, is_grapheme_extended_random_ktl);
KTL_BENCH_PAIR(is_grapheme_extended_random, ranges, is_grapheme_extended_random_ranges);
KTL_BENCH_PAIR(is_cased_random, ktl, is_cased_random_ktl);
KTL_BENCH_PAIR(is_cased_random, ranges, is_cased_random_ranges);
KTL_BENCH_PAIR(is_case_ignorable_random, ktl, is_case_ignorable_random_ktl);
KTL_BENCH_PAIR(is_case_ignorable_random, ranges, is_case_ignorable_random_ranges);
KTL_BENCH_PAIR(is_whitespace_random, ktl, is_whitespace_random_ktl);
KTL_BENCH_PAIR(is_whitespace_random, ranges, is_whitespace_random_ranges);
KTL_BENCH_PAIR(is_whitespace_random, glibc, is_whitespace_random_glibc);
KTL_BENCH_PAIR(is_printable_random, ktl, is_printable_ktl);
KTL_BENCH_PAIR(is_printable_random, ranges, is_printable_ranges);
KTL_BENCH_PAIR(is_printable_random, glibc, is_printable_glibc);
