// Slice<T>: a checked view of contiguous elements. Slice<const T> is the
// read-only form; Slice<T> converts to it.
//
//   int xs[] = {1, 2, 3};
//   ktl::Slice<int> s(xs);
//   s[1] = 5;              // checked: s[3] panics with the bounds message
//   auto tail = s.slice(1, 3);
#pragma once
#include <concepts>
#include <type_traits>

#include "ktl/foundation/internal/traits.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/panicking/location.hpp"
#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/foundation/prim.hpp"

namespace ktl {

// An index that remembers where it was written, so a failed bounds check
// reports the caller's position (operator[] cannot take a defaulted location).
struct Index {
  usize value;   // The index.
  Location loc;  // Where the indexing was written.
  // Converts implicitly from a usize, recording the caller's location.
  constexpr Index(usize v, Location l = Location::caller()) : value(v), loc(l) {}
};

namespace detail {
// A container with data() and size() whose elements are T (or T without its
// const, for a view of const elements).
template <class R, class T>
concept ContiguousOf = requires(R& r) {
  { r.size() } -> std::convertible_to<usize>;
  requires std::is_same_v<std::remove_pointer_t<decltype(r.data())>, T> ||
               std::is_same_v<const std::remove_pointer_t<decltype(r.data())>, T>;
};
}  // namespace detail

// A pointer and a length over contiguous T; indexing and slicing are checked and panic with
// the bounds message at the caller's location.
template <class T>
class Slice {
 public:
  using value_type = std::remove_const_t<T>;  // The element type without const.

  // An empty slice, or a view of `len` elements at `ptr` (which must stay
  // valid while the view is used; a null `ptr` is allowed only with len 0),
  // of a whole array, or a read-only view of a mutable slice. Never copies
  // elements.
  constexpr Slice() : ptr_(dangling()), len_(0) {}
  constexpr Slice(T* ptr, usize len) : ptr_(len == 0 && ptr == nullptr ? dangling() : ptr), len_(len) {}
  template <usize N>
  constexpr Slice(T (&array)[N]) : ptr_(array), len_(N) {}
  template <class U>
    requires(std::is_same_v<const U, T> && !std::is_same_v<U, T>)
  constexpr Slice(Slice<U> other) : ptr_(other.as_ptr()), len_(other.len()) {}
  // A view of any contiguous container of T (std::vector, std::array,
  // std::span, std::string, ...):
  //   std::vector<int> v{1, 2};  ktl::Slice<const int> s(v);   // [1, 2]
  template <class R>
    requires(!std::is_same_v<std::remove_cvref_t<R>, Slice> && detail::ContiguousOf<R, T>)
  constexpr Slice(R&& r) : Slice(r.data(), static_cast<usize>(r.size())) {}

  // The first element's address (never null, even when empty), the element
  // count, and the element range for range-for.
  constexpr T* as_ptr() const { return ptr_; }
  constexpr usize len() const { return len_; }
  constexpr bool is_empty() const { return len_ == 0; }
  constexpr T* begin() const { return ptr_; }
  constexpr T* end() const { return ptr_ + len_; }

  // Element `i`; panics with the bounds message ("index out of bounds: the
  // len is L but the index is I") at the indexing when `i` >= len().
  constexpr T& operator[](Index i) const {
    if (i.value >= len_) panicking::panic_bounds_check(i.value, len_, i.loc);
    return ptr_[i.value];
  }
  // Unchecked access for loops that have already checked.
  constexpr T& get_unchecked(usize i) const { return ptr_[i]; }
  Option<T&> get(usize i) const;
  Option<T&> first() const { return get(0); }
  Option<T&> last() const;

  // Elements [start, end); panics with the range messages when out of range.
  constexpr Slice slice(usize start, usize end, Location loc = Location::caller()) const {
    if (start > end || end > len_) panicking::slice_index_fail(start, end, len_, loc);
    return Slice(ptr_ + start, end - start);
  }
  constexpr Slice slice_from(usize start, Location loc = Location::caller()) const {
    return slice(start, len_, loc);
  }
  constexpr Slice slice_to(usize end, Location loc = Location::caller()) const {
    return slice(0, end, loc);
  }

  // Copies `src` into this slice; the lengths must match.
  void copy_from_slice(Slice<const value_type> src, Location loc = Location::caller()) const
    requires(!std::is_const_v<T>);

  friend bool operator==(Slice a, Slice b) {
    if (a.len_ != b.len_) return false;
    for (usize i = 0; i < a.len_; ++i)
      if (!(a.ptr_[i] == b.ptr_[i])) return false;
    return true;
  }

 private:
  static T* dangling() { return reinterpret_cast<T*>(alignof(T)); }
  T* ptr_;
  usize len_;
};

// A Slice over a whole array.
template <class T, usize N>
Slice(T (&)[N]) -> Slice<T>;

// Panics with the copy_from_slice length-mismatch message at loc.
[[noreturn]] KTL_API KTL_COLD void copy_from_slice_len_mismatch(usize src_len, usize dst_len,
                                                                Location loc);

template <class T>
Option<T&> Slice<T>::get(usize i) const {
  if (i < len_) return Option<T&>(ptr_[i]);
  return None;
}
template <class T>
Option<T&> Slice<T>::last() const {
  if (len_ != 0) return Option<T&>(ptr_[len_ - 1]);
  return None;
}

template <class T>
void Slice<T>::copy_from_slice(Slice<const value_type> src, Location loc) const
  requires(!std::is_const_v<T>)
{
  if (src.len() != len_) copy_from_slice_len_mismatch(src.len(), len_, loc);
  if constexpr (ktl::detail::trivially_copyable<value_type>) {
    if (len_ != 0) __builtin_memmove(ptr_, src.as_ptr(), len_ * sizeof(T));
  } else {
    // Views of one array may overlap: copy backwards when the destination
    // starts inside the source, as memmove would.
    auto d = reinterpret_cast<__UINTPTR_TYPE__>(ptr_);
    auto s = reinterpret_cast<__UINTPTR_TYPE__>(src.as_ptr());
    if (d > s && d < s + len_ * sizeof(T)) {
      for (usize i = len_; i-- > 0;) ptr_[i] = src.as_ptr()[i];
    } else {
      for (usize i = 0; i < len_; ++i) ptr_[i] = src.as_ptr()[i];
    }
  }
}

}  // namespace ktl

namespace ktl {
inline Slice<const u8> str::as_bytes() const { return Slice<const u8>(as_ptr(), len()); }
}  // namespace ktl
