// The text operations that make new strings: replace, repeat, to_string.
//
//   ktl::str("a-b-c").replace("-", "+");   // "a+b+c"
//   ktl::str("ab").repeat(3);              // "ababab"
#pragma once
#include <utility>

#include "ktl/foundation/str/split.hpp"
#include "ktl/heap/string.hpp"

namespace ktl {

namespace detail {
// Every match of the searcher replaced by `to`.
template <class Searcher>
String replace_matches(str s, Searcher searcher, str to) {
  String out = String::with_capacity(s.len());
  usize last = 0;
  for (Option<pattern::Match> m = searcher.next_match(); m.is_some(); m = searcher.next_match()) {
    auto [a, b] = m.unwrap_unchecked();
    out.push_str(s.slice_unchecked(last, a));
    out.push_str(to);
    last = b;
  }
  out.push_str(s.slice_unchecked(last, s.len()));
  return out;
}
}  // namespace detail

template <class F>
  requires std::is_invocable_r_v<bool, F&, char32_t>
String str::replace(F from, str to) const {
  return detail::replace_matches(*this, pattern::CharPredicateSearcher<F>(*this, std::move(from)), to);
}

}  // namespace ktl
