// Searching a string slice for a character or a text.
//
//   ktl::pattern::StrSearcher s(haystack, "needle");
//   while (auto m = s.next_match()) use(m->first, m->second);   // [start, end)
//   ktl::pattern::CharSearcher c(haystack, U'é');
//   c.next_match_back();                                        // from the end
//   ktl::pattern::str_contains(haystack, "abc");               // prefiltered
//
// A searcher walks its haystack from the front (next, next_match) and from
// the back (next_back, next_match_back); a step reports a match, a rejected
// range (both on character boundaries) or the end. The two ends share the
// searcher's bounds, so a match is never reported twice.
#pragma once
#include <type_traits>
#include <utility>

#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/str/str.hpp"
#include "ktl/foundation/str/validations.hpp"

namespace ktl::pattern {

// A match as byte offsets [start, end).
using Match = std::pair<usize, usize>;

// One searcher step.
struct SearchStep {
  // A match, a range that cannot hold the start of one, or the end of the
  // search.
  enum class Kind : u8 { Match, Reject, Done };
  Kind kind;    // Which of the three.
  usize start;  // Byte offset where the range starts (0 for Done).
  usize end;    // Byte offset one past the range (0 for Done).
  // The steps of the three kinds, for the byte range [a, b).
  static SearchStep match(usize a, usize b) { return {Kind::Match, a, b}; }
  static SearchStep reject(usize a, usize b) { return {Kind::Reject, a, b}; }
  static SearchStep done() { return {Kind::Done, 0, 0}; }
  // Tests of `kind`.
  bool is_match() const { return kind == Kind::Match; }
  bool is_reject() const { return kind == Kind::Reject; }
  bool is_done() const { return kind == Kind::Done; }
  friend bool operator==(const SearchStep&, const SearchStep&) = default;
};

// Finds a character through a byte search for the last byte of its encoding.
class KTL_API CharSearcher {
 public:
  // Borrows `haystack`, which must outlive the searcher; the search covers
  // all of it.
  CharSearcher(str haystack, char32_t needle);
  // The whole haystack, whatever has been searched.
  str haystack() const { return haystack_; }
  // From the front: next steps over one character, a match when it is the
  // needle and a reject otherwise; next_match skips to the next match and
  // next_reject to the next rejected character; None once the front meets
  // the back.
  SearchStep next();
  Option<Match> next_match();
  Option<Match> next_reject();
  // The same from the back, towards the front.
  SearchStep next_back();
  Option<Match> next_match_back();
  Option<Match> next_reject_back();

 private:
  str haystack_;
  char32_t needle_;
  usize finger_;
  usize finger_back_;
  u8 utf8_size_;
  u8 utf8_encoded_[4];
};

// Finds a text with the two-way algorithm of Crochemore and Perrin (an empty
// needle matches at every character boundary, both ends included).
class KTL_API StrSearcher {
 public:
  // Borrows both texts, which must outlive the searcher. Preprocesses the
  // needle in O(needle length).
  StrSearcher(str haystack, str needle);
  // The whole haystack, whatever has been searched.
  str haystack() const { return haystack_; }
  // From the front: next gives a match or the rejected range before it
  // (each on character boundaries); next_match skips to the next match
  // (non-overlapping with earlier ones) and next_reject to the next rejected
  // range; None at the end. Linear time over the whole search.
  SearchStep next();
  Option<Match> next_match();
  Option<Match> next_reject();
  // The same from the back, towards the front.
  SearchStep next_back();
  Option<Match> next_match_back();
  Option<Match> next_reject_back();

 private:
  struct EmptyNeedle {
    usize position;
    usize end;
    bool is_match_fw;
    bool is_match_bw;
    bool is_finished;
  };
  struct TwoWay {
    usize crit_pos;
    usize crit_pos_back;
    usize period;
    u64 byteset;
    usize position;
    usize end;
    usize memory;
    usize memory_back;
  };
  template <bool Rejects, bool LongPeriod>
  SearchStep two_way_next();
  template <bool Rejects, bool LongPeriod>
  SearchStep two_way_next_back();
  bool byteset_contains(u8 b) const { return (tw_.byteset >> (b & 63)) & 1; }

  str haystack_;
  str needle_;
  bool empty_;
  EmptyNeedle en_{};
  TwoWay tw_{};
};

// Whether `needle` occurs in `haystack` (with the 16-byte two-probe prefilter).
KTL_API bool str_contains(str haystack, str needle);
// The start of the first occurrence: the first match of a StrSearcher,
// found through the same prefilter where it applies.
KTL_API Option<usize> str_find(str haystack, str needle);

// The search interface over a needle type: the searcher it makes and the
// containment test.
template <class P>
struct Pattern;
template <>
struct Pattern<char32_t> {
  using Searcher = CharSearcher;  // The searcher of a character.
  // A searcher for `c` over `haystack` (borrowed).
  static Searcher into_searcher(char32_t c, str haystack) { return CharSearcher(haystack, c); }
  // Whether `c` occurs in `haystack`.
  static bool is_contained_in(char32_t c, str haystack) {
    return CharSearcher(haystack, c).next_match().is_some();
  }
};
template <>
struct Pattern<str> {
  using Searcher = StrSearcher;  // The searcher of a text.
  // A searcher for `s` over `haystack` (both borrowed).
  static Searcher into_searcher(str s, str haystack) { return StrSearcher(haystack, s); }
  // Whether `s` occurs in `haystack` (true for an empty `s`).
  static bool is_contained_in(str s, str haystack) { return str_contains(haystack, s); }
};

// A needle that is a predicate on characters: `bool f(char32_t)`.
template <class F>
concept CharPredicate = std::is_invocable_r_v<bool, F&, char32_t> && !std::is_convertible_v<F, str>;

// Finds the characters a predicate accepts (or rejects), from either end.
template <class F>
class CharPredicateSearcher {
 public:
  // Borrows `haystack`, which must outlive the searcher; owns `f`.
  CharPredicateSearcher(str haystack, F f) : haystack_(haystack), f_(std::move(f)), front_(0), back_(haystack.len()) {}
  // The whole haystack, whatever has been searched.
  str haystack() const { return haystack_; }
  // The next character (from the front, or from the back) that `f` accepts
  // (match) or refuses (reject), as its byte range; None once the two ends
  // meet. `f` is called once per character passed over.
  Option<Match> next_match() { return forward(true); }
  Option<Match> next_reject() { return forward(false); }
  Option<Match> next_match_back() { return backward(true); }
  Option<Match> next_reject_back() { return backward(false); }

 private:
  Option<Match> forward(bool want) {
    const u8* base = haystack_.as_ptr();
    while (front_ < back_) {
      const u8* p = base + front_;
      u32 c = ::ktl::detail::next_code_point(p, base + back_).unwrap_unchecked();
      usize a = front_;
      front_ = static_cast<usize>(p - base);
      if (static_cast<bool>(f_(static_cast<char32_t>(c))) == want) return Match{a, front_};
    }
    return None;
  }
  Option<Match> backward(bool want) {
    const u8* base = haystack_.as_ptr();
    while (back_ > front_) {
      const u8* p = base + back_;
      u32 c = ::ktl::detail::next_code_point_reverse(base + front_, p).unwrap_unchecked();
      usize b = back_;
      back_ = static_cast<usize>(p - base);
      if (static_cast<bool>(f_(static_cast<char32_t>(c))) == want) return Match{back_, b};
    }
    return None;
  }

  str haystack_;
  F f_;
  usize front_, back_;
};

template <CharPredicate F>
struct Pattern<F> {
  using Searcher = CharPredicateSearcher<F>;  // The searcher of a predicate.
  // A searcher for the characters `f` accepts over `haystack` (borrowed).
  static Searcher into_searcher(F f, str haystack) { return Searcher(haystack, std::move(f)); }
  // Whether `f` accepts some character of `haystack`.
  static bool is_contained_in(F f, str haystack) { return Searcher(haystack, std::move(f)).next_match().is_some(); }
};

}  // namespace ktl::pattern
