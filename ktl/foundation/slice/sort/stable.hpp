// The stable sort: driftsort. Existing runs are found and merged along a
// powersort merge tree; stretches without runs become lazy "unsorted" runs
// that are sorted by a stable quicksort only when a merge needs them sorted
// (or when they have grown to fill the scratch).
#pragma once
#include "ktl/foundation/slice/sort/common.hpp"

namespace ktl::detail::sorting {

inline constexpr usize MAX_FULL_ALLOC_BYTES = 8'000'000;
inline constexpr usize STACK_SCRATCH_BYTES = 4096;
inline constexpr usize EAGER_SORT_MAX_LEN = 64;
inline constexpr usize MIN_SQRT_RUN_LEN = 64;

// A run as one word: length << 1, bit 0 set when sorted.
class DriftsortRun {
 public:
  static DriftsortRun sorted(usize len) { return DriftsortRun((len << 1) | 1); }
  static DriftsortRun unsorted(usize len) { return DriftsortRun(len << 1); }
  usize len() const { return bits_ >> 1; }
  bool is_sorted() const { return (bits_ & 1) != 0; }
  DriftsortRun() = default;

 private:
  explicit DriftsortRun(usize bits) : bits_(bits) {}
  usize bits_ = 0;
};

inline u64 merge_tree_scale_factor(usize n) { return ((u64(1) << 62) + n - 1) / n; }

// The powersort depth of the boundary between [left, mid) and [mid, right).
inline u8 merge_tree_depth(usize left, usize mid, usize right, u64 scale) {
  u64 x = u64(left + mid) * scale;
  u64 y = u64(mid + right) * scale;
  u64 d = x ^ y;
  return d == 0 ? 64 : u8(__builtin_clzll(d));
}

inline usize sqrt_approx(usize n) {
  u32 s = (ilog2(n | 1) + 1) / 2;
  return ((usize(1) << s) + (n >> s)) / 2;
}

template <class T, class F>
void stable_quicksort(T* v, usize len, T* scratch, usize scratch_len, u32 limit,
                      const T* ancestor, F& is_less);

// Small stable sort with whatever scratch there is.
template <class T, class F>
inline void stable_small_sort(T* v, usize len, T* scratch, usize scratch_len, F& is_less) {
  if (use_general_small_sort<T> && scratch_len >= len + 16)
    small_sort_general(v, len, scratch, is_less);
  else if (len >= 2)
    insertion_sort_shift_left(v, len, 1, is_less);
}

// Writes scratch[start, end) to dst on destruction: the tail of a merge,
// reached normally or by an unwinding comparison.
template <class T>
struct MergeTail {
  const T* start;
  const T* end;
  T* dst;
  ~MergeTail() { copy_many(start, dst, usize(end - start)); }
};

// Merges the sorted runs v[0, mid) and v[mid, len) through the scratch,
// copying the shorter one out. Nothing when the scratch cannot hold it.
template <class T, class F>
void merge_runs(T* v, usize len, T* scratch, usize scratch_len, usize mid, F& is_less) {
  if (mid == 0 || mid >= len) return;
  usize left_len = mid;
  usize right_len = len - mid;
  usize shorter = left_len < right_len ? left_len : right_len;
  if (scratch_len < shorter) return;
  if (right_len < left_len) {
    // From the back: the left element only when the right one is less.
    copy_many(v + mid, scratch, right_len);
    T* out = v + len;
    T* left_end = v + mid;
    MergeTail<T> tail{scratch, scratch + right_len, left_end};
    while (left_end > v && tail.end > scratch) {
      const T* l = left_end - 1;
      const T* r = tail.end - 1;
      bool take_left = is_less(*r, *l);
      --out;
      copy1(select(take_left, l, r), out);
      left_end -= usize(take_left);
      tail.end -= usize(!take_left);
      tail.dst = left_end;
    }
  } else {
    // From the front: the right element only when it is less.
    copy_many(v, scratch, left_len);
    T* right = v + mid;
    T* right_end = v + len;
    MergeTail<T> tail{scratch, scratch + left_len, v};
    while (tail.start < tail.end && right < right_end) {
      bool take_right = is_less(*right, *tail.start);
      copy1(select(take_right, static_cast<const T*>(right), tail.start), tail.dst);
      ++tail.dst;
      right += usize(take_right);
      tail.start += usize(!take_right);
    }
  }
}

template <class T, class F>
DriftsortRun create_run(T* v, usize len, T* scratch, usize scratch_len, usize min_good_run_len,
                        bool eager, F& is_less) {
  if (len >= min_good_run_len) {
    bool descending;
    usize run = find_existing_run(v, len, descending, is_less);
    if (run >= min_good_run_len) {
      if (descending) reverse_in_place(v, run);
      return DriftsortRun::sorted(run);
    }
  }
  if (eager) {
    // No more than the small sort takes, or the quicksort would come
    // straight back here (its limit is 0).
    constexpr usize eager_len = small_sort_threshold<T>;
    usize n = len < eager_len ? len : eager_len;
    stable_quicksort<T, F>(v, n, scratch, scratch_len, 0, nullptr, is_less);
    return DriftsortRun::sorted(n);
  }
  return DriftsortRun::unsorted(len < min_good_run_len ? len : min_good_run_len);
}

template <class T, class F>
DriftsortRun logical_merge(T* v, usize len, T* scratch, usize scratch_len, DriftsortRun left,
                           DriftsortRun right, F& is_less) {
  if (len > scratch_len || left.is_sorted() || right.is_sorted()) {
    if (!left.is_sorted())
      stable_quicksort<T, F>(v, left.len(), scratch, scratch_len, quicksort_limit(left.len()),
                             nullptr, is_less);
    if (!right.is_sorted())
      stable_quicksort<T, F>(v + left.len(), right.len(), scratch, scratch_len,
                             quicksort_limit(right.len()), nullptr, is_less);
    merge_runs(v, len, scratch, scratch_len, left.len(), is_less);
    return DriftsortRun::sorted(len);
  }
  return DriftsortRun::unsorted(len);
}

template <class T, class F>
void drift_sort(T* v, usize len, T* scratch, usize scratch_len, bool eager, F& is_less) {
  if (len < 2) return;
  u64 scale = merge_tree_scale_factor(len);
  usize min_good_run_len;
  if (len <= MIN_SQRT_RUN_LEN * MIN_SQRT_RUN_LEN) {
    usize half_up = len - len / 2;
    min_good_run_len = half_up < MIN_SQRT_RUN_LEN ? half_up : MIN_SQRT_RUN_LEN;
  } else {
    min_good_run_len = sqrt_approx(len);
  }

  // Depths strictly decrease up the stack except at the bottom, so 66
  // entries always suffice.
  DriftsortRun runs[66];
  u8 depths[66];
  usize stack_len = 0;
  DriftsortRun prev = DriftsortRun::sorted(0);
  usize scan = 0;
  for (;;) {
    DriftsortRun next;
    u8 desired;
    if (scan < len) {
      next = create_run(v + scan, len - scan, scratch, scratch_len, min_good_run_len, eager,
                        is_less);
      desired = merge_tree_depth(scan - prev.len(), scan, scan + next.len(), scale);
    } else {
      next = DriftsortRun::sorted(0);
      desired = 0;
    }
    while (stack_len > 1 && depths[stack_len - 1] >= desired) {
      DriftsortRun left = runs[stack_len - 1];
      usize merged_len = left.len() + prev.len();
      prev = logical_merge(v + (scan - merged_len), merged_len, scratch, scratch_len, left, prev,
                           is_less);
      --stack_len;
    }
    runs[stack_len] = prev;
    depths[stack_len] = desired;
    ++stack_len;
    if (scan >= len) break;
    scan += next.len();
    prev = next;
  }
  if (!prev.is_sorted())
    stable_quicksort<T, F>(v, len, scratch, scratch_len, quicksort_limit(len), nullptr, is_less);
}

// Stable partition of v by pred(elem, pivot) through the scratch (which
// holds at least len): the elements that pass go to the front of the scratch
// in order, the others to its back in reverse, then both come back in
// order. The pivot is placed by pivot_goes_left without a comparison. v is
// only read until the copy back, so an unwinding comparison leaves it whole.
// Returns the number that went left.
template <class T, class P>
usize stable_partition(T* v, usize len, T* scratch, usize pivot_pos, bool pivot_goes_left,
                       P& pred) {
  const T* pivot = v + pivot_pos;
  T* back = scratch + len;
  usize num_left = 0;
  const T* scan = v;
  const T* stop = v + pivot_pos;
  for (;;) {
    for (; scan < stop; ++scan) {
      --back;
      bool left = pred(*scan, *pivot);
      T* dst = left ? scratch : back;
      copy1(scan, dst + num_left);
      num_left += usize(left);
    }
    if (stop == v + len) break;
    --back;
    T* dst = pivot_goes_left ? scratch : back;
    copy1(scan, dst + num_left);
    num_left += usize(pivot_goes_left);
    ++scan;
    stop = v + len;
  }
  copy_many(scratch, v, num_left);
  for (usize i = 0; i < len - num_left; ++i) copy1(scratch + len - 1 - i, v + num_left + i);
  return num_left;
}

template <class T, class F>
void stable_quicksort(T* v, usize len, T* scratch, usize scratch_len, u32 limit,
                      const T* ancestor, F& is_less) {
  for (;;) {
    if (len <= small_sort_threshold<T>) {
      stable_small_sort(v, len, scratch, scratch_len, is_less);
      return;
    }
    if (limit == 0) {
      drift_sort(v, len, scratch, scratch_len, true, is_less);
      return;
    }
    --limit;
    usize pivot_pos = choose_pivot(v, len, is_less);
    // A shadow of the pivot: the partitions move the original, and the
    // right part's sort compares against it as its ancestor.
    Slot<T> pivot_copy;
    copy1(v + pivot_pos, pivot_copy.get());
    const T* pivot = pivot_copy.get();

    bool equal_partition = ancestor != nullptr && !is_less(*ancestor, *pivot);
    usize left_len = 0;
    if (!equal_partition) {
      auto lt = [&](const T& a, const T& b) { return is_less(a, b); };
      left_len = stable_partition(v, len, scratch, pivot_pos, false, lt);
      equal_partition = left_len == 0;
    }
    if (equal_partition) {
      auto le = [&](const T& a, const T& b) { return !is_less(b, a); };
      usize mid_eq = stable_partition(v, len, scratch, pivot_pos, true, le);
      v += mid_eq;
      len -= mid_eq;
      ancestor = nullptr;
      continue;
    }
    stable_quicksort(v + left_len, len - left_len, scratch, scratch_len, limit, pivot, is_less);
    len = left_len;
  }
}

// RAII owner of the heap scratch, freed also when a comparison unwinds.
struct HeapScratch {
  void* ptr;
  usize bytes;
  usize align;
  ~HeapScratch() { free_scratch(ptr, bytes, align); }
};

template <class T, class F>
void driftsort_main(T* v, usize len, F& is_less) {
  constexpr usize max_full_alloc = MAX_FULL_ALLOC_BYTES / sizeof(T);
  usize capped = len < max_full_alloc ? len : max_full_alloc;
  usize half_up = len - len / 2;
  usize alloc_len = half_up > capped ? half_up : capped;
  bool eager = len <= EAGER_SORT_MAX_LEN;
  constexpr usize stack_len = STACK_SCRATCH_BYTES / sizeof(T);
  if constexpr (stack_len > 0) {
    if (alloc_len <= stack_len) {
      alignas(T) alignas(16) unsigned char stack[STACK_SCRATCH_BYTES];
      drift_sort(v, len, reinterpret_cast<T*>(stack), stack_len, eager, is_less);
      return;
    }
  }
  usize heap_len = alloc_len > SMALL_SORT_GENERAL_SCRATCH_LEN ? alloc_len
                                                               : SMALL_SORT_GENERAL_SCRATCH_LEN;
  HeapScratch buf{alloc_scratch(heap_len * sizeof(T), alignof(T)), heap_len * sizeof(T),
                  alignof(T)};
  drift_sort(v, len, static_cast<T*>(buf.ptr), heap_len, eager, is_less);
}

}  // namespace ktl::detail::sorting
