// NonZero<T>: an integer that is never zero.
//
//   auto n = ktl::num::NonZero<ktl::u32>::create(5);      // Some(5)
//   ktl::num::from_str<ktl::num::NonZero<ktl::u32>>("0");  // Err(Zero)
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/num/int_parse.hpp"
#include "ktl/foundation/option.hpp"

namespace ktl::num {

// An integer that is never 0 (so Option<NonZero<T>> is as small as T).
template <class T>
  requires AnyInt<T>
class NonZero {
 public:
  // Some(value) unless value is zero.
  static constexpr Option<NonZero> create(T value) {
    if (value == 0) return None;
    return Some(NonZero(value));
  }
  // The caller promises value != 0.
  static constexpr NonZero new_unchecked(T value) { return NonZero(value); }
  constexpr T get() const { return value_; }
  friend constexpr bool operator==(NonZero, NonZero) = default;

 private:
  constexpr explicit NonZero(T v) : value_(v) {}
  T value_;
};

}  // namespace ktl::num

namespace ktl::fmt {
// Both forms print the inner integer.
template <class T>
struct Display<num::NonZero<T>> {
  // Display of the integer, with all its options.
  static Result fmt(const num::NonZero<T>& v, Formatter& f) { return Display<T>::fmt(v.get(), f); }
};
template <class T>
struct Debug<num::NonZero<T>> {
  // Debug of the integer, with all its options.
  static Result fmt(const num::NonZero<T>& v, Formatter& f) { return Debug<T>::fmt(v.get(), f); }
};
}  // namespace ktl::fmt
