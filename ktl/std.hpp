// Formatting of the standard containers: Debug for std::vector, std::span
// and std::optional of formattable types (text, characters, pairs and
// tuples come with ktl/ktl.hpp already). A separate header, because the
// standard headers it needs double the cost of including ktl/ktl.hpp.
//
//   #include "ktl/std.hpp"
//   ktl::format("{:?}", std::vector<int>{1, 2});        // [1, 2]
//   ktl::format("{:?}", std::optional<int>());          // None
#pragma once
#include <optional>
#include <span>
#include <vector>

#include "ktl/ktl.hpp"

namespace ktl::fmt {

template <class T, class A>
  requires Implements<Debug, T>
struct Debug<std::vector<T, A>> {
  static Result fmt(const std::vector<T, A>& v, Formatter& f) { return f.debug_list().entries(v).finish(); }
};
template <class T, usize N>
  requires Implements<Debug, std::remove_const_t<T>>
struct Debug<std::span<T, N>> {
  static Result fmt(const std::span<T, N>& s, Formatter& f) { return f.debug_list().entries(s).finish(); }
};
template <class T>
  requires Implements<Debug, T>
struct Debug<std::optional<T>> {
  static Result fmt(const std::optional<T>& o, Formatter& f) {
    if (!o.has_value()) return f.write_str("None");
    return f.debug_tuple_field1_finish("Some", *o);
  }
};

}  // namespace ktl::fmt
