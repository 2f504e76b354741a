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
  using Searcher = typename pattern::Pattern<P>::Searcher;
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
      str elt = haystack().slice_unchecked(start_, a);
      start_ = b;
      return elt;
    }
    return get_end();
  }
  // The text after the last match not yet used; then the rest.
  Option<str> next_back() {
    if (finished_) return None;
    if (!allow_trailing_empty_) {
      allow_trailing_empty_ = true;
      Option<str> elt = next_back();
      if (elt.is_some() && !elt.unwrap_unchecked().is_empty()) return elt;
      if (finished_) return None;
    }
    Option<pattern::Match> m = matcher_.next_match_back();
    if (m.is_some()) {
      auto [a, b] = m.unwrap_unchecked();
      str elt = haystack().slice_unchecked(b, end_);
      end_ = a;
      return elt;
    }
    finished_ = true;
    return haystack().slice_unchecked(start_, end_);
  }
  // The rest of the text at once (ends the iteration).
  Option<str> get_end() {
    if (finished_) return None;
    finished_ = true;
    if (allow_trailing_empty_ || end_ > start_) return haystack().slice_unchecked(start_, end_);
    return None;
  }
  str haystack() const { return matcher_.haystack(); }

 private:
  usize start_;
  usize end_;
  Searcher matcher_;
  bool allow_trailing_empty_;
  bool finished_;
};

template <class P>
class Split {
 public:
  Split(str h, P pat) : inner_(h, pat, true) {}
  Option<str> next() { return inner_.next(); }
  Option<str> next_back() { return inner_.next_back(); }
  str_detail::NextIterator<Split, str> begin() { return str_detail::NextIterator<Split, str>(this); }
  str_detail::IterEnd end() { return {}; }

 private:
  SplitInternal<P> inner_;
};

template <class P>
class RSplit {
 public:
  RSplit(str h, P pat) : inner_(h, pat, true) {}
  Option<str> next() { return inner_.next_back(); }
  Option<str> next_back() { return inner_.next(); }
  str_detail::NextIterator<RSplit, str> begin() { return str_detail::NextIterator<RSplit, str>(this); }
  str_detail::IterEnd end() { return {}; }

 private:
  SplitInternal<P> inner_;
};

template <class P>
class SplitTerminator {
 public:
  SplitTerminator(str h, P pat) : inner_(h, pat, false) {}
  Option<str> next() { return inner_.next(); }
  Option<str> next_back() { return inner_.next_back(); }
  str_detail::NextIterator<SplitTerminator, str> begin() {
    return str_detail::NextIterator<SplitTerminator, str>(this);
  }
  str_detail::IterEnd end() { return {}; }

 private:
  SplitInternal<P> inner_;
};

template <class P>
class SplitN {
 public:
  SplitN(str h, P pat, usize count) : inner_(h, pat, true), count_(count) {}
  Option<str> next() {
    if (count_ == 0) return None;
    if (--count_ == 0) return inner_.get_end();
    return inner_.next();
  }
  str_detail::NextIterator<SplitN, str> begin() { return str_detail::NextIterator<SplitN, str>(this); }
  str_detail::IterEnd end() { return {}; }

 private:
  SplitInternal<P> inner_;
  usize count_;
};

inline Split<str> str::split(str pat) const { return Split<str>(*this, pat); }
inline Split<char32_t> str::split(char32_t pat) const { return Split<char32_t>(*this, pat); }
inline RSplit<str> str::rsplit(str pat) const { return RSplit<str>(*this, pat); }
inline RSplit<char32_t> str::rsplit(char32_t pat) const { return RSplit<char32_t>(*this, pat); }
inline SplitTerminator<str> str::split_terminator(str pat) const { return SplitTerminator<str>(*this, pat); }
inline SplitTerminator<char32_t> str::split_terminator(char32_t pat) const {
  return SplitTerminator<char32_t>(*this, pat);
}
inline SplitN<str> str::splitn(usize n, str pat) const { return SplitN<str>(*this, pat, n); }
inline SplitN<char32_t> str::splitn(usize n, char32_t pat) const { return SplitN<char32_t>(*this, pat, n); }

}  // namespace ktl
