// The base that marks one of the library's iterators as a view, so that
// std::views adaptors take it by value:
//
//   static_assert(std::ranges::view<ktl::Lines>);   // Lines derives from iter::View
//   auto lens = ktl::str("a\nbb").lines() | std::views::transform([](ktl::str l) { return l.len(); });
//
// Only the two libstdc++ headers that define std::ranges::view_base: the
// whole of <ranges> or <string_view> costs several times as much.
#pragma once
#if __has_include(<bits/ranges_base.h>)
#include <bits/range_access.h>
#include <bits/ranges_base.h>
#else
#include <ranges>  // a C++ library that keeps view_base elsewhere
#endif

#include "ktl/foundation/iter/next.hpp"

namespace ktl::iter {

// The base of every iterator of the library that is a view (see above).
using View = std::ranges::view_base;

}  // namespace ktl::iter
