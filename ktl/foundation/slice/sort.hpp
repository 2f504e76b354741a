// In-place sorting of slices and of contiguous C++ ranges.
//
//   ktl::Vec<u64> v = {5, 3, 9, 1};
//   ktl::sort(v);                                   // stable: 1 3 5 9
//   ktl::sort_unstable_by(v, [](u64 a, u64 b) { return b <=> a; });   // 9 5 3 1
//   std::vector<Rec> rs = ...;
//   ktl::sort_by_key(rs, [](const Rec& r) { return r.key; });
//
// `r` is a ktl::Slice<T>, a ktl::Vec<T>, a C array, or any range with
// data()/size() (std::vector, std::span, std::array).
//
// The stable sorts (sort, sort_by, sort_by_key) keep equal elements in their
// order; they are driftsort and use one scratch buffer: up to 4096 bytes on
// the stack, else from the allocation entry points (at most 8 000 000 bytes
// or half the slice, whichever is larger; failure ends in the allocation
// error path). The unstable sorts (sort_unstable...) are ipnsort and
// allocate nothing for elements that can be moved by copying their bytes.
//
// Ordering: the default is `a < b` when it exists, else `(a <=> b) < 0`.
// A comparator `cmp(a, b)` returns a std ordering (std::strong_ordering,
// std::weak_ordering; less means a sorts before b) or a bool "a is less
// than b". A key function's results are compared with the default.
//
// Contract: a comparator that is not a total order gives an unspecified
// order, may panic "user-provided comparison function does not correctly
// implement a total order", and never loses or duplicates an element. A
// comparator that panics or throws leaves the range a permutation of its
// input (no element lost, duplicated or destroyed twice). Element moves
// must not throw. Elements that are not trivially relocatable (a member
// `using trivially_relocatable = void;`, trivially copyable, or trivially
// movable and destructible) are sorted through an array of pointers, then
// moved into place by their move operations; that array is scratch memory
// of the same kind.
#pragma once
#include <compare>
#include <type_traits>
#include <utility>

#include "ktl/foundation/relocate.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/slice/sort/stable.hpp"
#include "ktl/foundation/slice/sort/unstable.hpp"

namespace ktl {

namespace detail::sorting {

template <class T>
struct Parts {
  T* ptr;
  usize len;
};

template <class R>
auto range_parts(R& r) {
  using RR = std::remove_cvref_t<R>;
  if constexpr (std::is_array_v<RR>) {
    return Parts<std::remove_extent_t<RR>>{r, std::extent_v<RR>};
  } else if constexpr (requires { r.as_ptr(); r.len(); }) {
    using T = std::remove_pointer_t<decltype(r.as_ptr())>;
    return Parts<T>{r.as_ptr(), usize(r.len())};
  } else {
    using T = std::remove_pointer_t<decltype(r.data())>;
    return Parts<T>{r.data(), usize(r.size())};
  }
}

template <class R>
concept Range = requires(R& r) { range_parts(r); };

struct DefaultLess {
  template <class A>
  bool operator()(const A& a, const A& b) const {
    if constexpr (requires { static_cast<bool>(a < b); })
      return static_cast<bool>(a < b);
    else
      return (a <=> b) < 0;
  }
};

template <class C>
struct CmpLess {
  C& cmp;
  template <class A>
  bool operator()(const A& a, const A& b) const {
    using Out = std::remove_cvref_t<decltype(cmp(a, b))>;
    if constexpr (std::is_same_v<Out, bool>)
      return cmp(a, b);
    else
      return cmp(a, b) < 0;
  }
};

template <class K>
struct KeyLess {
  K& key;
  template <class A>
  bool operator()(const A& a, const A& b) const {
    return DefaultLess{}(key(a), key(b));
  }
};

template <class T>
inline constexpr bool sort_by_bytes =
    is_trivially_relocatable_v<T> ||
    (std::is_trivially_move_constructible_v<T> && std::is_trivially_destructible_v<T>);

// Moves v into the order the pointer array names (ptrs[i] is the element
// that belongs at i), one cycle at a time. No comparisons.
template <class T>
void apply_permutation(T* v, usize n, T** ptrs) {
  for (usize i = 0; i < n; ++i) {
    if (ptrs[i] == v + i) continue;
    T tmp(std::move(v[i]));
    usize j = i;
    for (;;) {
      usize k = usize(ptrs[j] - v);
      ptrs[j] = v + j;
      if (k == i) {
        v[j] = std::move(tmp);
        break;
      }
      v[j] = std::move(v[k]);
      j = k;
    }
  }
}

template <bool Stable, class T, class F>
void sort_indirect(T* v, usize n, F& is_less) {
  static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T>,
                "sorted elements must move without throwing");
  constexpr usize STACK_PTRS = 128;
  T* stack[STACK_PTRS];
  T** ptrs = stack;
  HeapScratch heap{nullptr, 0, alignof(T*)};
  if (n > STACK_PTRS) {
    heap.bytes = n * sizeof(T*);
    heap.ptr = alloc_scratch(heap.bytes, alignof(T*));
    ptrs = static_cast<T**>(heap.ptr);
  }
  for (usize i = 0; i < n; ++i) ptrs[i] = v + i;
  auto pless = [&](T* const& a, T* const& b) { return is_less(*a, *b); };
  if constexpr (Stable)
    driftsort_main(ptrs, n, pless);
  else
    ipnsort(ptrs, n, pless);
  apply_permutation(v, n, ptrs);
}

template <bool Stable, class R, class F>
inline void sort_range(R& r, F is_less) {
  auto [ptr, len] = range_parts(r);
  using T = std::remove_pointer_t<decltype(ptr)>;
  static_assert(!std::is_const_v<T>, "sorting needs mutable elements");
  if (len < 2) return;
  if constexpr (sort_by_bytes<T>) {
    if constexpr (Stable)
      driftsort_main(ptr, len, is_less);
    else
      ipnsort(ptr, len, is_less);
  } else {
    sort_indirect<Stable>(ptr, len, is_less);
  }
}

}  // namespace detail::sorting

// Stable sort by the default ordering.
template <detail::sorting::Range R>
void sort(R&& r) {
  detail::sorting::sort_range<true>(r, detail::sorting::DefaultLess{});
}
// Stable sort by `cmp(a, b)` (a std ordering, or bool "a < b").
template <detail::sorting::Range R, class C>
void sort_by(R&& r, C&& cmp) {
  detail::sorting::sort_range<true>(r, detail::sorting::CmpLess<std::remove_reference_t<C>>{cmp});
}
// Stable sort by `key(elem)`, compared with the default ordering. The key is
// computed at every comparison.
template <detail::sorting::Range R, class K>
void sort_by_key(R&& r, K&& key) {
  detail::sorting::sort_range<true>(r, detail::sorting::KeyLess<std::remove_reference_t<K>>{key});
}
// Unstable sort by the default ordering: equal elements may be reordered.
template <detail::sorting::Range R>
void sort_unstable(R&& r) {
  detail::sorting::sort_range<false>(r, detail::sorting::DefaultLess{});
}
template <detail::sorting::Range R, class C>
void sort_unstable_by(R&& r, C&& cmp) {
  detail::sorting::sort_range<false>(r,
                                     detail::sorting::CmpLess<std::remove_reference_t<C>>{cmp});
}
template <detail::sorting::Range R, class K>
void sort_unstable_by_key(R&& r, K&& key) {
  detail::sorting::sort_range<false>(r,
                                     detail::sorting::KeyLess<std::remove_reference_t<K>>{key});
}

}  // namespace ktl
