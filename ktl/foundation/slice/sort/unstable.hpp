// The unstable sort: ipnsort. A whole-slice run check, then an introsort
// (quicksort with a recursion limit and heapsort below it) whose partitions
// are branchless cyclic Lomuto and whose small slices go to the small sort.
#pragma once
#include "ktl/foundation/slice/sort/common.hpp"

namespace ktl::detail::sorting {

// Partitions v (len >= 1) by pred(elem, pivot) with a cyclic Lomuto scheme:
// one element is held out of the slice as a gap, each scanned element moves
// either to the next left slot or back to its own place, and the left count
// advances by the comparison result. Returns the number that passed. The
// comparison always comes before the moves of its step, so the gap guard
// can close the hole whenever a comparison unwinds.
template <class T, class P>
usize partition_lomuto_branchless_cyclic(T* v, usize len, const T& pivot, P& pred) {
  if (len == 0) return 0;
  Slot<T> tmp;
  copy1(v, tmp.get());
  GapGuard<T> gap{v, tmp.get()};
  usize num_lt = 0;
  T* end = v + len;
  T* right = v + 1;
  // Two elements a step: the loop is short and the compiler keeps the
  // comparisons independent.
  auto step = [&] {
    bool right_is_lt = pred(*right, pivot);
    T* left = v + num_lt;
    __builtin_memmove(static_cast<void*>(gap.dst), static_cast<const void*>(left), sizeof(T));
    copy1(right, left);
    gap.dst = right;
    num_lt += usize(right_is_lt);
    ++right;
  };
  while (right + 1 < end) {
    step();
    step();
  }
  if (right < end) step();
  bool tmp_is_lt = pred(*tmp.get(), pivot);
  T* left = v + num_lt;
  __builtin_memmove(static_cast<void*>(gap.dst), static_cast<const void*>(left), sizeof(T));
  gap.dst = left;
  num_lt += usize(tmp_is_lt);
  return num_lt;
}

// Moves the pivot to v[0], partitions the rest, and puts the pivot at the
// index equal to the count of elements that passed (returned).
template <class T, class P>
inline usize partition_pivot(T* v, usize len, usize pivot_pos, P& pred) {
  swap1(v, v + pivot_pos);
  usize num_lt = partition_lomuto_branchless_cyclic(v + 1, len - 1, *v, pred);
  swap1(v, v + num_lt);
  return num_lt;
}

template <class T, class F>
inline void unstable_small_sort(T* v, usize len, F& is_less) {
  if constexpr (use_general_small_sort<T>) {
    alignas(T) unsigned char scratch[SMALL_SORT_GENERAL_SCRATCH_LEN * sizeof(T)];
    small_sort_general(v, len, reinterpret_cast<T*>(scratch), is_less);
  } else if (len >= 2) {
    insertion_sort_shift_left(v, len, 1, is_less);
  }
}

template <class T, class F>
void unstable_quicksort(T* v, usize len, const T* ancestor, u32 limit, F& is_less) {
  for (;;) {
    if (len <= small_sort_threshold<T>) {
      unstable_small_sort(v, len, is_less);
      return;
    }
    if (limit == 0) {
      heapsort(v, len, is_less);
      return;
    }
    --limit;
    usize pivot_pos = choose_pivot(v, len, is_less);
    if (ancestor != nullptr && !is_less(*ancestor, v[pivot_pos])) {
      auto le = [&](const T& a, const T& b) { return !is_less(b, a); };
      usize num_le = partition_pivot(v, len, pivot_pos, le);
      v += num_le + 1;
      len -= num_le + 1;
      ancestor = nullptr;
      continue;
    }
    auto lt = [&](const T& a, const T& b) { return is_less(a, b); };
    usize num_lt = partition_pivot(v, len, pivot_pos, lt);
    unstable_quicksort(v, num_lt, ancestor, limit, is_less);
    ancestor = v + num_lt;
    v += num_lt + 1;
    len -= num_lt + 1;
  }
}

template <class T, class F>
void ipnsort(T* v, usize len, F& is_less) {
  if (len < 2) return;
  bool descending;
  usize run = find_existing_run(v, len, descending, is_less);
  if (run == len) {
    if (descending) reverse_in_place(v, len);
    return;
  }
  unstable_quicksort(v, len, static_cast<const T*>(nullptr), quicksort_limit(len), is_less);
}

}  // namespace ktl::detail::sorting
