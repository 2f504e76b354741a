#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/str/all.hpp"

namespace {

using ktl::str;
using ktl::pattern::CharSearcher;
using ktl::pattern::SearchStep;
using ktl::pattern::StrSearcher;
using Matches = std::vector<std::pair<size_t, size_t>>;

str S(const std::string& s) { return str::from_utf8_unchecked(s.data(), s.size()); }

// Leftmost non-overlapping occurrences, front to back.
Matches naive_forward(const std::string& h, const std::string& n) {
  // n must not be empty: an empty needle is found at i itself, i would not move and the loop would
  // not end.
  Matches out;
  size_t i = 0;
  while (i + n.size() <= h.size()) {
    size_t j = h.find(n, i);
    if (j == std::string::npos) break;
    out.push_back({j, j + n.size()});
    // Resuming after the match rules out overlap: aa in aaa gives {0, 2} and nothing more.
    i = j + n.size();
  }
  return out;
}
// Rightmost non-overlapping occurrences, back to front.
Matches naive_backward(const std::string& h, const std::string& n) {
  Matches out;
  size_t e = h.size();
  // Keeps e - n.size() from wrapping below zero once less than a needle is left.
  while (e >= n.size()) {
    // rfind bounds the start of a match, so this start limit makes it end at or before e: aa in
    // aaa gives {1, 3}, where the forward search gives {0, 2}.
    size_t j = h.rfind(n, e - n.size());
    if (j == std::string::npos) break;
    out.push_back({j, j + n.size()});
    e = j;
  }
  return out;
}

template <class S>
Matches all_forward(S s) {
  Matches out;
  while (auto m = s.next_match()) out.push_back(*m);
  return out;
}
template <class S>
Matches all_backward(S s) {
  Matches out;
  while (auto m = s.next_match_back()) out.push_back(*m);
  return out;
}

// next() steps tile the haystack, rejects on boundaries; returns the matches.
template <class S>
Matches steps_forward(S s, str h) {
  Matches out;
  size_t pos = 0;
  for (;;) {
    SearchStep st = s.next();
    if (st.is_done()) break;
    // A step starts where the last one ended, so no byte is skipped or reported twice.
    EXPECT_EQ(st.start, pos);
    EXPECT_TRUE(h.is_char_boundary(st.start) && h.is_char_boundary(st.end));
    EXPECT_LE(st.start, st.end);
    if (st.is_match()) out.push_back({st.start, st.end});
    pos = st.end;
  }
  // Together the steps have to reach the end, or a searcher that stops early could pass.
  EXPECT_EQ(pos, h.len());
  return out;
}
template <class S>
Matches steps_backward(S s, str h) {
  Matches out;
  size_t pos = h.len();
  for (;;) {
    SearchStep st = s.next_back();
    if (st.is_done()) break;
    EXPECT_EQ(st.end, pos);
    EXPECT_TRUE(h.is_char_boundary(st.start) && h.is_char_boundary(st.end));
    if (st.is_match()) out.push_back({st.start, st.end});
    pos = st.start;
  }
  EXPECT_EQ(pos, 0u);
  return out;
}

std::string random_string(std::mt19937_64& rng, const std::vector<std::string>& alphabet, size_t n) {
  std::string s;
  // n counts pieces, not bytes; whole pieces keep the text valid UTF-8.
  for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
  return s;
}

TEST(StrSearcher, SpecSamples) {
  EXPECT_EQ(str("aaab").find("aab").unwrap(), 1u);
  EXPECT_TRUE(str("ab").find("abc").is_none());
  EXPECT_FALSE(str("ab").contains("abc"));
  // An empty needle matches at the character boundaries, both ends included; in the two-byte case
  // below offset 1 is inside a character and gives no match.
  EXPECT_EQ(all_forward(StrSearcher("ab", "")), (Matches{{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_EQ(all_backward(StrSearcher("ab", "")), (Matches{{2, 2}, {1, 1}, {0, 0}}));
  EXPECT_EQ(all_forward(StrSearcher("\xC3\xA9", "")), (Matches{{0, 0}, {2, 2}}));
  EXPECT_EQ(all_forward(StrSearcher("", "")), (Matches{{0, 0}}));
}

TEST(StrSearcher, AgreesWithNaiveSearchBothDirections) {
  const std::vector<std::vector<std::string>> alphabets = {
      {"a", "b"}, {"a", "b", "c"}, {"a", "\xC3\xA9", "\xF0\x9F\x98\x80"}, {"a", "aa", "b", "ab"}};
  std::mt19937_64 rng(42);
  for (int round = 0; round < 20000; ++round) {
    const auto& alpha = alphabets[round % alphabets.size()];
    std::string h = random_string(rng, alpha, rng() % 40);
    std::string n = random_string(rng, alpha, 1 + rng() % 6);
    if (round % 3 == 0) {
      // periodic and longer needles: both two-way cases and the memory
      std::string unit = random_string(rng, alpha, 1 + rng() % 3);
      n.clear();
      for (size_t k = 1 + rng() % 6; k > 0; --k) n += unit;
      if (rng() & 1) n += random_string(rng, alpha, 1);
      h = random_string(rng, alpha, rng() % 10);
      for (size_t k = rng() % 5; k > 0; --k) h += n.substr(0, 1 + rng() % n.size()) + random_string(rng, alpha, rng() % 3);
    }
    Matches fw = naive_forward(h, n), bw = naive_backward(h, n);
    ASSERT_EQ(all_forward(StrSearcher(S(h), S(n))), fw) << h << " / " << n;
    ASSERT_EQ(all_backward(StrSearcher(S(h), S(n))), bw) << h << " / " << n;
    ASSERT_EQ(steps_forward(StrSearcher(S(h), S(n)), S(h)), fw) << h << " / " << n;
    ASSERT_EQ(steps_backward(StrSearcher(S(h), S(n)), S(h)), bw) << h << " / " << n;
    ASSERT_EQ(S(h).contains(S(n)), h.find(n) != std::string::npos) << h << " / " << n;
  }
}

TEST(StrSearcher, MixedDirectionsNeverOverlap) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 3000; ++round) {
    std::string h = random_string(rng, {"a", "b"}, rng() % 60);
    std::string n = random_string(rng, {"a", "b"}, 1 + rng() % 4);
    StrSearcher s(S(h), S(n));
    size_t lo = 0, hi = h.size();
    for (int k = 0; k < 40; ++k) {
      auto m = (rng() & 1) ? s.next_match() : s.next_match_back();
      if (m.is_none()) continue;
      auto [a, b] = *m;
      ASSERT_EQ(h.substr(a, b - a), n);
      // The match must lie in the part neither end has used. The drawn direction is not kept, so
      // below a match that is the first occurrence from lo counts as a front match, and otherwise
      // as a back match.
      ASSERT_TRUE(a >= lo && b <= hi);
      // a front match moves the lower bound, a back match the upper one
      if (h.find(n, lo) == a) lo = b;
      else hi = a;
    }
  }
}

TEST(Contains, PrefilterAgreesWithNaiveSearchOnLongHaystacks) {
  std::mt19937_64 rng(9);
  for (int round = 0; round < 20000; ++round) {
    const std::vector<std::string> alpha =
        round % 3 == 0 ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"a", "b", "c", "d"};
    std::string h = random_string(rng, alpha, rng() % 400);
    std::string n = random_string(rng, alpha, 1 + rng() % 24);
    // Long needles seldom occur by chance, so about one round in four plants one. The replacement
    // keeps the length of h, and the size test keeps the modulus above zero.
    if (rng() % 4 == 0 && h.size() > n.size()) h.replace(rng() % (h.size() - n.size()), n.size(), n);
    ASSERT_EQ(S(h).contains(S(n)), h.find(n) != std::string::npos) << h << " / " << n;
    size_t f = h.find(n);
    auto k = S(h).find(S(n));
    ASSERT_EQ(k.is_some(), f != std::string::npos);
    if (k.is_some()) {
      ASSERT_EQ(*k, f);
    }
  }
  // a match in the final, overlapping block and just before it
  std::string h(100, 'x');
  h.replace(97, 3, "abc");
  EXPECT_TRUE(S(h).contains("abc"));
  EXPECT_FALSE(S(h).contains("abd"));
  h.replace(97, 3, "xxx");
  h.replace(40, 3, "abc");
  EXPECT_TRUE(S(h).contains("abc"));
  EXPECT_TRUE(str("aaaaaaaaaaaaaaaaaaaaaaaaaaaaab").contains("aaab"));  // no probe byte
  EXPECT_FALSE(str("aaaaaaaaaaaaaaaaaaaaaaaaaaaaab").contains("aaaa b"));
  EXPECT_TRUE(str("ab").contains(""));
  EXPECT_TRUE(str("ab").contains("ab"));
}

// The first byte's occurrences are found with memchr until enough of them
// were false candidates, then the two-byte filter goes on from there: decoy
// counts around the switch, with the match before, at and after it.
TEST(Contains, RareFirstByteAgreesWithNaiveSearch) {
  std::mt19937_64 rng(11);
  const std::string needle = "#needle";
  for (int decoys : {0, 1, 15, 16, 17, 40}) {
    for (int round = 0; round < 400; ++round) {
      std::string h = random_string(rng, {"a", "b", "n", "e", "d", "l"}, 20 + rng() % 3000);
      for (int d = 0; d < decoys; ++d) h[rng() % h.size()] = '#';
      // none, a partial match ("#need" then a different byte), or the needle
      if (round % 3 == 1 && h.size() > needle.size()) h.replace(rng() % (h.size() - 6), 6, "#needx");
      if (round % 3 == 2 && h.size() > needle.size())
        h.replace(rng() % (h.size() - needle.size() + 1), needle.size(), needle);
      size_t f = h.find(needle);
      auto k = S(h).find(S(needle));
      ASSERT_EQ(k.is_some(), f != std::string::npos) << decoys << " " << h;
      if (k.is_some()) {
        ASSERT_EQ(*k, f) << decoys << " " << h;
      }
      ASSERT_EQ(S(h).contains(S(needle)), f != std::string::npos);
    }
  }
}

TEST(CharSearcher, AgreesWithNaiveSearchBothDirections) {
  // é and © share their last byte, as do 😀 and U+0400
  const std::vector<std::string> alpha = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3\xA8", "\xC2\xA9", "\xD0\x80"};
  const char32_t needles[] = {U'a', U'\u00E9', U'\u20AC', U'\U0001F600', U'z'};
  std::mt19937_64 rng(3);
  for (int round = 0; round < 5000; ++round) {
    std::string h = random_string(rng, alpha, rng() % 50);
    char32_t c = needles[rng() % 5];
    ktl::u8 buf[4];
    std::string n(reinterpret_cast<char*>(buf), ktl::char_::encode_utf8_raw(c, buf));
    Matches fw = naive_forward(h, n), bw = naive_backward(h, n);
    ASSERT_EQ(all_forward(CharSearcher(S(h), c)), fw);
    ASSERT_EQ(all_backward(CharSearcher(S(h), c)), bw);
    ASSERT_EQ(steps_forward(CharSearcher(S(h), c), S(h)), fw);
    ASSERT_EQ(steps_backward(CharSearcher(S(h), c), S(h)), bw);
    ASSERT_EQ(S(h).contains(c), !fw.empty());
  }
}

TEST(StrOps, SplitOnceAndTrim) {
  auto p = str("key=value=x").split_once(U'=').unwrap();
  EXPECT_EQ(p.first, str("key"));
  EXPECT_EQ(p.second, str("value=x"));
  auto q = str("key=value=x").rsplit_once("=").unwrap();
  EXPECT_EQ(q.first, str("key=value"));
  EXPECT_EQ(q.second, str("x"));
  EXPECT_TRUE(str("abc").split_once("::").is_none());
  auto r = str("a::b").split_once("::").unwrap();
  EXPECT_EQ(r.first, str("a"));
  EXPECT_EQ(r.second, str("b"));

  struct Case { str in; char32_t c; str both, start, end; };
  const Case cases[] = {
      {"xxhixx", U'x', "hi", "hixx", "xxhi"},
      {"xxxx", U'x', "", "", ""},
      {"", U'x', "", "", ""},
      {"hi", U'x', "hi", "hi", "hi"},
      {"\xC3\xA9\xC3\xA9h\xC3\xA9", U'\u00E9', "h", "h\xC3\xA9", "\xC3\xA9\xC3\xA9h"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.in.trim_matches(c.c), c.both) << c.in.sv();
    EXPECT_EQ(c.in.trim_start_matches(c.c), c.start) << c.in.sv();
    EXPECT_EQ(c.in.trim_end_matches(c.c), c.end) << c.in.sv();
  }
  EXPECT_EQ(str("ababxab").trim_start_matches("ab"), str("xab"));
  EXPECT_EQ(str("ababxab").trim_end_matches("ab"), str("ababx"));
  EXPECT_EQ(str("ababxab").trim_matches("ab"), str("x"));
  EXPECT_EQ(str("abab").trim_matches("ab"), str(""));
  // Whole needles are removed: after one aa the single a left is no match and stays.
  EXPECT_EQ(str("aaa").trim_start_matches("aa"), str("a"));
  EXPECT_EQ(str("aaa").trim_end_matches("aa"), str("a"));
  // An empty needle matches without using bytes, so it must trim nothing rather than repeat for
  // good.
  EXPECT_EQ(str("ab").trim_matches(""), str("ab"));
  EXPECT_EQ(str("\xC3\xA9x\xC3\xA9").trim_start_matches("\xC3\xA9"), str("x\xC3\xA9"));
}

std::vector<std::string> collect(auto it) {
  std::vector<std::string> out;
  for (str s : it) out.emplace_back(s.sv());
  return out;
}
std::vector<std::string> collect_back(auto it) {
  std::vector<std::string> out;
  while (auto s = it.next_back()) out.emplace_back(s->sv());
  return out;
}
using V = std::vector<std::string>;

TEST(StrOps, SplitIteratorsFromBothEnds) {
  EXPECT_EQ(collect(str("a,b,,c").split(U',')), (V{"a", "b", "", "c"}));
  EXPECT_EQ(collect_back(str("a,b,,c").split(U',')), (V{"c", "", "b", "a"}));
  EXPECT_EQ(collect(str("a,b,,c").rsplit(U',')), (V{"c", "", "b", "a"}));
  EXPECT_EQ(collect(str("a::b::").split("::")), (V{"a", "b", ""}));
  EXPECT_EQ(collect_back(str("a::b::").split("::")), (V{"", "b", "a"}));
  EXPECT_EQ(collect(str("a::b::").rsplit("::")), (V{"", "b", "a"}));
  EXPECT_EQ(collect(str("").split(U',')), (V{""}));
  // The empty needle matches at 0, 1 and 2, which cuts ab into four pieces with an empty one at
  // either end.
  EXPECT_EQ(collect(str("ab").split("")), (V{"", "a", "b", ""}));
  EXPECT_EQ(collect(str("ab").rsplit("")), (V{"", "b", "a", ""}));
  // split_terminator drops an empty last piece, but just one: a,b,, still gives an empty third
  // piece.
  EXPECT_EQ(collect(str("a,b,").split_terminator(U',')), (V{"a", "b"}));
  EXPECT_EQ(collect_back(str("a,b,").split_terminator(U',')), (V{"b", "a"}));
  EXPECT_EQ(collect(str("a,b,,").split_terminator(",")), (V{"a", "b", ""}));
  // The count limits pieces, not cuts: the last piece keeps the rest uncut, and 0 gives no pieces.
  EXPECT_EQ(collect(str("k=v=w").splitn(2, U'=')), (V{"k", "v=w"}));
  EXPECT_EQ(collect(str("k=v=w").splitn(1, "=")), (V{"k=v=w"}));
  EXPECT_EQ(collect(str("k=v=w").splitn(0, "=")), (V{}));
  EXPECT_EQ(collect(str("\xC3\xA9x\xC3\xA9").split(U'x')), (V{"\xC3\xA9", "\xC3\xA9"}));

  // a character needle may mix both ends
  auto it = str("a,b,c,d").split(U',');
  // The two ends close in on each other, and a piece taken from one is not given again by the
  // other.
  EXPECT_EQ(it.next().unwrap(), str("a"));
  EXPECT_EQ(it.next_back().unwrap(), str("d"));
  EXPECT_EQ(it.next().unwrap(), str("b"));
  EXPECT_EQ(it.next_back().unwrap(), str("c"));
  EXPECT_TRUE(it.next().is_none());
  EXPECT_TRUE(it.next_back().is_none());
}

TEST(StrOps, SplitAgreesWithNaiveSplit) {
  std::mt19937_64 rng(17);
  for (int round = 0; round < 3000; ++round) {
    std::string h = random_string(rng, {"a", "b", ","}, rng() % 30);
    std::string n = random_string(rng, {"a", ","}, 1 + rng() % 2);
    V want;
    size_t start = 0;
    for (auto [a, b] : naive_forward(h, n)) {
      want.push_back(h.substr(start, a - start));
      start = b;
    }
    // The text after the last match is a piece even when empty, so there is one piece more than
    // there are matches.
    want.push_back(h.substr(start));
    ASSERT_EQ(collect(S(h).split(S(n))), want);
    V rwant;
    size_t end = h.size();
    // Built apart from want, since overlapping needles cut differently from the back: a,,,b by ,,
    // gives a and ,b forwards but b and a, backwards.
    for (auto [a, b] : naive_backward(h, n)) {
      rwant.push_back(h.substr(b, end - b));
      end = a;
    }
    rwant.push_back(h.substr(0, end));
    ASSERT_EQ(collect(S(h).rsplit(S(n))), rwant);
  }
}

TEST(Memchr, AgreesWithNaiveSearchAtEveryAlignment) {
  std::mt19937_64 rng(1);
  std::vector<ktl::u8> buf(300);
  for (int round = 0; round < 3000; ++round) {
    for (auto& b : buf) b = static_cast<ktl::u8>('a' + rng() % 8);
    // At most 15 + 279 = 294 bytes are touched, inside the 300 of buf.
    size_t off = rng() % 16, len = rng() % 280;
    // The text uses a to h and x runs to j, so about one search in five is for a byte that is
    // absent.
    ktl::u8 x = static_cast<ktl::u8>('a' + rng() % 10);
    ktl::Slice<const ktl::u8> s(buf.data() + off, len);
    std::optional<size_t> first, last;
    for (size_t i = 0; i < len; ++i)
      if (buf[off + i] == x) {
        if (!first) first = i;
        last = i;
      }
    auto f = ktl::slice::memchr_aligned(x, s);
    auto l = ktl::slice::memrchr(x, s);
    ASSERT_EQ(f.is_some(), first.has_value());
    ASSERT_EQ(l.is_some(), last.has_value());
    if (first) {
      ASSERT_EQ(*f, *first);
      ASSERT_EQ(*l, *last);
      ASSERT_EQ(*ktl::slice::memchr(x, s), *first);
    }
  }
}

TEST(StrOps, StartsEndsFind) {
  EXPECT_TRUE(str("h\xC3\xA9llo").starts_with(U'h'));
  EXPECT_TRUE(str("h\xC3\xA9llo").starts_with("h\xC3\xA9"));
  EXPECT_FALSE(str("").starts_with(U'h'));
  EXPECT_TRUE(str("ll\xC3\xA9").ends_with(U'\u00E9'));
  EXPECT_TRUE(str("ll\xC3\xA9").ends_with("l\xC3\xA9"));
  EXPECT_FALSE(str("ll").ends_with("lll"));
  EXPECT_EQ(str("h\xC3\xA9llo").find(U'l').unwrap(), 3u);
  EXPECT_EQ(str("h\xC3\xA9llo").rfind(U'l').unwrap(), 4u);
  EXPECT_EQ(str("abcabc").rfind("bc").unwrap(), 4u);
  EXPECT_TRUE(str("abc").rfind(U'z').is_none());
}

}  // namespace
