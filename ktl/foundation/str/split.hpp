// Splitting a string slice around the matches of a character or a text.
//
//   for (ktl::str part : ktl::str("a,b,,c").split(U',')) ...   // "a" "b" "" "c"
//   auto it = ktl::str("a b c").rsplit(" ");                    // "c" "b" "a"
//   ktl::str("a,b,").split_terminator(U',');                    // "a" "b"
//   ktl::str("k=v=w").splitn(2, U'=');                          // "k" "v=w"
//
// Every split iterator also runs from the back (next_back). With a character
// needle both ends may be mixed; with a text needle use one direction.
#pragma once
#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/iter/view.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/str/iter.hpp"
#include "ktl/foundation/str/pattern.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl {

// The shared state of the split iterators.
template <class P>
class SplitInternal {
 public:
  using Searcher = typename pattern::Pattern<P>::Searcher;  // The needle's searcher.
  // Borrows `haystack`, which must outlive the iterator. Without
  // `allow_trailing_empty`, an empty piece after the last match is dropped.
  SplitInternal(str haystack, P pat, bool allow_trailing_empty)
      : start_(0),
        end_(haystack.len()),
        matcher_(pattern::Pattern<P>::into_searcher(pat, haystack)),
        allow_trailing_empty_(allow_trailing_empty),
        finished_(false) {}

  // The text before the next match; after the last match, the rest.
  Option<str> next() {
    if (finished_) return None;
    Option<pattern::Match> m = matcher_.next_match();
    if (m.is_some()) {
      auto [a, b] = m.unwrap_unchecked();
      // For "a,b,,c" the first match is [1, 2): the piece is [0, 1) and start_ becomes 2. Two
      // adjacent matches leave start_ equal to a, which gives an empty piece.
      str elt = haystack().slice_unchecked(start_, a);
      start_ = b;
      return elt;
    }
    return get_end();
  }
  // The text after the last match not yet used; then the rest.
  Option<str> next_back() {
    if (finished_) return None;
    // The flag is raised before the recursive call, so that call takes the ordinary path and this
    // block runs once. For "a,b," the call returns the empty piece after the final comma and sets
    // end_ to 3; the piece is dropped and the code below goes on to return "b".
    if (!allow_trailing_empty_) {
      allow_trailing_empty_ = true;
      Option<str> elt = next_back();
      if (elt.is_some() && !elt.unwrap_unchecked().is_empty()) return elt;
      // An empty text stops here: the inner call found no match, returned the whole empty text and
      // set finished_, so no piece is left to search for.
      if (finished_) return None;
    }
    Option<pattern::Match> m = matcher_.next_match_back();
    if (m.is_some()) {
      auto [a, b] = m.unwrap_unchecked();
      str elt = haystack().slice_unchecked(b, end_);
      end_ = a;
      return elt;
    }
    // What is left is the front piece, which counts even when empty: ",a" gives "a" and then ""
    // from the back. allow_trailing_empty_ is true by now, so no test is needed.
    finished_ = true;
    return haystack().slice_unchecked(start_, end_);
  }
  // The rest of the text at once (ends the iteration).
  Option<str> get_end() {
    if (finished_) return None;
    finished_ = true;
    // With the flag still false, an empty rest means that the text was empty or ended in a match,
    // so there is no last piece to give.
    if (allow_trailing_empty_ || end_ > start_) return haystack().slice_unchecked(start_, end_);
    return None;
  }
  // The whole text being split.
  str haystack() const { return matcher_.haystack(); }

 private:
  // start_ and end_ enclose the text not yet handed out. next() moves start_ past a match and
  // next_back() lowers end_ to the start of one, in step with the bounds the searcher keeps for
  // itself.
  usize start_;
  usize end_;
  Searcher matcher_;
  bool allow_trailing_empty_;
  // Set once the rest has been returned or dropped. Without it, calls made after the matches run
  // out would return the rest again and a loop would not end.
  bool finished_;
};

// The pieces of str::split, front to back (also from the back).
template <class P>
class Split : public iter::View {
 public:
  // Borrows `h`, which must outlive the iterator and the pieces.
  Split(str h, P pat) : inner_(h, pat, true) {}
  // The next piece from the front or from the back; None when all are out.
  // begin() and end() run a range-for over what next() has left.
  Option<str> next() { return inner_.next(); }
  Option<str> next_back() { return inner_.next_back(); }
  detail::NextIterator<Split, str> begin() { return detail::NextIterator<Split, str>(this); }
  detail::IterEnd end() { return {}; }

 private:
  SplitInternal<P> inner_;
};

// The pieces of str::rsplit, back to front.
template <class P>
class RSplit : public iter::View {
 public:
  // Borrows `h`, which must outlive the iterator and the pieces.
  RSplit(str h, P pat) : inner_(h, pat, true) {}
  // The next piece from the back (next) or from the front (next_back); None
  // when all are out. begin() and end() run a range-for over what next() has
  // left.
  Option<str> next() { return inner_.next_back(); }
  Option<str> next_back() { return inner_.next(); }
  detail::NextIterator<RSplit, str> begin() { return detail::NextIterator<RSplit, str>(this); }
  detail::IterEnd end() { return {}; }

 private:
  SplitInternal<P> inner_;
};

// The pieces of str::split_terminator: as Split without a trailing empty piece.
template <class P>
class SplitTerminator : public iter::View {
 public:
  // Borrows `h`, which must outlive the iterator and the pieces.
  SplitTerminator(str h, P pat) : inner_(h, pat, false) {}
  // The next piece from the front or from the back; None when all are out.
  Option<str> next() { return inner_.next(); }
  Option<str> next_back() { return inner_.next_back(); }
  // A range-for over what next() has left.
  detail::NextIterator<SplitTerminator, str> begin() {
    return detail::NextIterator<SplitTerminator, str>(this);
  }
  // The end of that range.
  detail::IterEnd end() { return {}; }

 private:
  SplitInternal<P> inner_;
};

// The pieces of str::splitn: at most n, the last one holding the rest.
template <class P>
class SplitN : public iter::View {
 public:
  // Borrows `h`, which must outlive the iterator and the pieces; gives at
  // most `count` pieces (none for 0).
  SplitN(str h, P pat, usize count) : inner_(h, pat, true), count_(count) {}
  // The next piece; the count-th is the whole rest of the text.
  Option<str> next() {
    if (count_ == 0) return None;
    // The last permitted piece takes the rest without searching further. For "k=v=w" and a count
    // of 2, the first call leaves 1 and returns "k"; the second reaches 0 and returns "v=w". A
    // count of 1 returns the whole text, and 0 returns nothing.
    if (--count_ == 0) return inner_.get_end();
    return inner_.next();
  }
  // A range-for over what next() has left.
  detail::NextIterator<SplitN, str> begin() { return detail::NextIterator<SplitN, str>(this); }
  detail::IterEnd end() { return {}; }

 private:
  SplitInternal<P> inner_;
  usize count_;
};

namespace detail {
// A named function object, so that SplitWhitespace can spell the type of its Split member.
struct IsWhitespace {
  bool operator()(char32_t c) const { return char_::is_whitespace(c); }
};
}  // namespace detail

// The non-empty pieces between runs of whitespace.
class SplitWhitespace : public iter::View {
 public:
  // Borrows `h`, which must outlive the iterator and the pieces. Whitespace
  // is the Unicode White_Space property.
  explicit SplitWhitespace(str h) : inner_(h, detail::IsWhitespace{}) {}
  // The next non-empty piece from the front; None when all are out.
  Option<str> next() {
    for (;;) {
      Option<str> part = inner_.next();
      // Each whitespace character is a match of its own, so "a  b" splits into "a", "" and "b".
      // Empty pieces are skipped here, and None ends the loop.
      if (part.is_none() || !part.unwrap_unchecked().is_empty()) return part;
    }
  }
  // The next non-empty piece from the back; None when all are out.
  Option<str> next_back() {
    for (;;) {
      Option<str> part = inner_.next_back();
      if (part.is_none() || !part.unwrap_unchecked().is_empty()) return part;
    }
  }
  // A range-for over what next() has left.
  detail::NextIterator<SplitWhitespace, str> begin() { return detail::NextIterator<SplitWhitespace, str>(this); }
  detail::IterEnd end() { return {}; }

 private:
  Split<detail::IsWhitespace> inner_;
};

// The lines of a text, without "\n" or "\r\n".
class Lines : public iter::View {
 public:
  // Borrows `h`, which must outlive the iterator and the lines. A final
  // line ending adds no empty line; a "\r" is dropped only at a line's end
  // (including the end of a last line without "\n").
  explicit Lines(str h) : inner_(h, U'\n') {}
  // The next line from the front or from the back; None when all are out.
  // begin() and end() run a range-for over what next() has left.
  Option<str> next() { return strip(inner_.next()); }
  Option<str> next_back() { return strip(inner_.next_back()); }
  detail::NextIterator<Lines, str> begin() { return detail::NextIterator<Lines, str>(this); }
  detail::IterEnd end() { return {}; }

 private:
  static Option<str> strip(Option<str> line) {
    if (line.is_none()) return line;
    str l = line.unwrap_unchecked();
    if (l.ends_with(U'\r')) return l.slice_unchecked(0, l.len() - 1);
    return l;
  }
  // Terminator splitting keeps a final "\n" from adding an empty line, while blank lines inside
  // the text remain: "a\n\n" gives "a" and "".
  SplitTerminator<char32_t> inner_;
};

// Defined here because a function body needs its return type complete, and str.hpp only declares
// these types.
inline SplitWhitespace str::split_whitespace() const { return SplitWhitespace(*this); }
inline Lines str::lines() const { return Lines(*this); }

// The requires clause must repeat the one on the declaration in str, or the definition does not
// match it. The result is a byte offset: the digit in "é1" is found at 2.
template <class F>
  requires std::is_invocable_r_v<bool, F&, char32_t>
Option<usize> str::find(F pred) const {
  Option<pattern::Match> m = pattern::CharPredicateSearcher<F>(*this, std::move(pred)).next_match();
  if (m.is_none()) return None;
  return m.unwrap_unchecked().first;
}
template <class F>
  requires std::is_invocable_r_v<bool, F&, char32_t>
Option<usize> str::rfind(F pred) const {
  // The search runs from the back, but the offset is still that of the first byte of the character
  // found.
  Option<pattern::Match> m = pattern::CharPredicateSearcher<F>(*this, std::move(pred)).next_match_back();
  if (m.is_none()) return None;
  return m.unwrap_unchecked().first;
}
template <class F>
  requires std::is_invocable_r_v<bool, F&, char32_t>
Split<F> str::split(F pred) const {
  return Split<F>(*this, std::move(pred));
}
template <class F>
  requires std::is_invocable_r_v<bool, F&, char32_t>
SplitN<F> str::splitn(usize n, F pred) const {
  return SplitN<F>(*this, std::move(pred), n);
}
template <class F>
  requires std::is_invocable_r_v<bool, F&, char32_t>
str str::trim_matches(F pred) const {
  pattern::CharPredicateSearcher<F> s(*this, std::move(pred));
  Option<pattern::Match> front = s.next_reject();
  // The predicate accepted every character, or the text is empty, so nothing remains.
  if (front.is_none()) return slice_unchecked(0, 0);
  usize i = front.unwrap_unchecked().first, j = front.unwrap_unchecked().second;
  Option<pattern::Match> back = s.next_reject_back();
  // The searcher's front has already passed the first kept character, so the backward search
  // cannot see it. Trimming 'x' from "xxaxx" finds [2, 3) in front and nothing behind, and j keeps
  // its value of 3.
  if (back.is_some()) j = back.unwrap_unchecked().second;
  return slice_unchecked(i, j);
}

inline Split<str> str::split(str pat) const { return Split<str>(*this, pat); }
inline Split<char32_t> str::split(char32_t pat) const { return Split<char32_t>(*this, pat); }
inline RSplit<str> str::rsplit(str pat) const { return RSplit<str>(*this, pat); }
inline RSplit<char32_t> str::rsplit(char32_t pat) const { return RSplit<char32_t>(*this, pat); }
inline SplitTerminator<str> str::split_terminator(str pat) const { return SplitTerminator<str>(*this, pat); }
inline SplitTerminator<char32_t> str::split_terminator(char32_t pat) const {
  return SplitTerminator<char32_t>(*this, pat);
}
inline SplitN<str> str::splitn(usize n, str pat) const { return SplitN<str>(*this, pat, n); }
// SplitN takes the pattern before the count, the reverse of splitn. Both are integer types that
// convert to each other, so swapped arguments would still compile.
inline SplitN<char32_t> str::splitn(usize n, char32_t pat) const { return SplitN<char32_t>(*this, pat, n); }

}  // namespace ktl
