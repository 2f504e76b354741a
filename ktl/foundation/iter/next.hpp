// C++ iteration over the library's iterators: anything with
// `Option<T> next()` gives an input iterator, so range-for, std::ranges
// algorithms and std::views adaptors take it.
//
//   for (ktl::str word : ktl::str("a b").split(U' ')) ...
//   auto upper = ktl::str("a,b").split(U',') | std::views::transform(f);
//   std::ranges::count_if(ktl::str("x y z").split_whitespace(), pred);
//
// The ranges are single-pass: begin() takes the first item. The iterator
// tag is only declared: range-for needs none, and the std::ranges
// algorithms that read it come with its definition. An iterator type that
// std::views adaptors take by value derives from iter::View
// (ktl/foundation/iter/view.hpp).
#pragma once
#include <cstddef>
#include <type_traits>
#include <utility>

#include "ktl/foundation/internal/std_fwd.hpp"
#include "ktl/foundation/internal/traits.hpp"
#include "ktl/foundation/option.hpp"

namespace ktl::iter {

// The end of every such range.
struct End {};

// The C++ iterator over a type with next(): range-for and the std::ranges algorithms.
template <class It, class T>
class NextIterator {
 public:
  // The C++ input-iterator traits: the item type, single pass.
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using iterator_concept = std::input_iterator_tag;
  using iterator_category = std::input_iterator_tag;

  NextIterator() = default;
  // Borrows `it` (which must outlive this iterator) and takes its first item.
  explicit NextIterator(It* it) : it_(it), cur_(it->next()) {}
  // A value that cannot be copied (a Result<String>, say) is moved out:
  // read each item once, as input iterators are.
  T operator*() const {
    if constexpr (ktl::detail::copy_constructible<T>) return cur_.unwrap_unchecked();
    else return std::move(cur_).unwrap_unchecked();
  }
  NextIterator& operator++() {
    cur_ = it_->next();
    return *this;
  }
  void operator++(int) { ++*this; }
  bool operator==(End) const { return cur_.is_none(); }

 private:
  It* it_ = nullptr;
  mutable Option<T> cur_;
};

}  // namespace ktl::iter
