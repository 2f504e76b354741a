// Pieces both slice sorts share: bitwise element moves, run detection,
// pivot choice, the small sorts and heapsort.
//
// Every routine here moves elements by copying their bytes, so it is only
// instantiated for element types that allow that (see sort.hpp). A byte
// copy left behind in a scratch slot or a stack temporary is a "shadow": it
// may be read (compared) while the original is only moved, never changed.
// Comparisons may unwind (a panic or a C++ exception); every routine keeps
// the slice a permutation of its input across that, most by comparing
// before they move and the rest through a guard whose destructor puts the
// elements held aside back.
#pragma once
#include <type_traits>

#include "ktl/foundation/alloc/entry.hpp"
#include "ktl/foundation/prim.hpp"

namespace ktl::detail::sorting {

// "user-provided comparison function does not correctly implement a total order"
[[noreturn]] KTL_API KTL_COLD void panic_on_ord_violation();

// Scratch memory through the allocation entry points; failure goes to the
// allocation-error path.
inline void* alloc_scratch(usize bytes, usize align) {
  void* p = __tova_alloc(bytes, align);
  if (p == nullptr) [[unlikely]]
    alloc::handle_alloc_error(alloc::Layout::from_size_align_unchecked(bytes, align));
  return p;
}
inline void free_scratch(void* p, usize bytes, usize align) {
  if (p != nullptr) __tova_dealloc(p, bytes, align);
}

template <class T>
inline void copy1(const T* src, T* dst) {
  __builtin_memcpy(static_cast<void*>(dst), static_cast<const void*>(src), sizeof(T));
}
template <class T>
inline void copy_many(const T* src, T* dst, usize n) {
  __builtin_memcpy(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(T));
}
template <class T>
inline void swap1(T* a, T* b) {
  alignas(T) unsigned char tmp[sizeof(T)];
  __builtin_memcpy(tmp, static_cast<const void*>(a), sizeof(T));
  __builtin_memcpy(static_cast<void*>(a), static_cast<const void*>(b), sizeof(T));
  __builtin_memcpy(static_cast<void*>(b), tmp, sizeof(T));
}
template <class T>
inline void reverse_in_place(T* v, usize len) {
  for (usize i = 0, j = len; i + 1 < j; ++i) swap1(v + i, v + --j);
}
template <class T>
inline const T* select(bool c, const T* a, const T* b) {
  return c ? a : b;
}

inline u32 ilog2(usize n) { return 63u - u32(__builtin_clzll(n)); }
// The recursion limit of both quicksorts.
inline u32 quicksort_limit(usize len) { return 2 * ilog2(len | 1); }

// Uninitialised room for one T.
template <class T>
struct Slot {
  alignas(T) unsigned char bytes[sizeof(T)];
  T* get() { return reinterpret_cast<T*>(bytes); }
};

// On destruction copies the held element into the hole `dst`: the normal
// last step of an insertion, and the repair when a comparison unwinds.
template <class T>
struct GapGuard {
  T* dst;
  const T* src;
  ~GapGuard() { copy1(src, dst); }
};

// Copies scratch[0, len) back over v unless disarmed: v was a shadow of the
// scratch while a merge wrote into it, and an unwinding comparison would
// otherwise leave v half-written.
template <class T>
struct RestoreGuard {
  const T* scratch;
  T* v;
  usize len;
  ~RestoreGuard() {
    if (scratch != nullptr) copy_many(scratch, v, len);
  }
};

// The run at the front of v: its length and whether it is strictly
// descending. Sorted input costs len - 1 comparisons.
template <class T, class F>
inline usize find_existing_run(const T* v, usize len, bool& strictly_descending, F& is_less) {
  strictly_descending = false;
  if (len < 2) return len;
  usize run = 2;
  if (is_less(v[1], v[0])) {
    strictly_descending = true;
    while (run < len && is_less(v[run], v[run - 1])) ++run;
  } else {
    while (run < len && !is_less(v[run], v[run - 1])) ++run;
  }
  return run;
}

template <class T, class F>
inline const T* median3(const T* a, const T* b, const T* c, F& is_less) {
  bool x = is_less(*a, *b);
  bool y = is_less(*a, *c);
  if (x == y) {
    bool z = is_less(*b, *c);
    return z ^ x ? c : b;
  }
  return a;
}

template <class T, class F>
const T* median3_rec(const T* a, const T* b, const T* c, usize n, F& is_less) {
  if (n >= 8) {
    usize n8 = n / 8;
    a = median3_rec(a, a + n8 * 4, a + n8 * 7, n8, is_less);
    b = median3_rec(b, b + n8 * 4, b + n8 * 7, n8, is_less);
    c = median3_rec(c, c + n8 * 4, c + n8 * 7, n8, is_less);
  }
  return median3(a, b, c, is_less);
}

// Index of the pivot: median of three below 64 elements, else the
// recursive pseudo-median. len >= 8.
template <class T, class F>
inline usize choose_pivot(const T* v, usize len, F& is_less) {
  usize len_div_8 = len / 8;
  const T* a = v;
  const T* b = v + len_div_8 * 4;
  const T* c = v + len_div_8 * 7;
  const T* m = len < 64 ? median3(a, b, c, is_less) : median3_rec(a, b, c, len_div_8, is_less);
  return usize(m - v);
}

// v[begin, tail) is sorted; moves *tail left past every greater element.
template <class T, class F>
inline void insert_tail(T* begin, T* tail, F& is_less) {
  T* sift = tail - 1;
  if (!is_less(*tail, *sift)) return;
  Slot<T> tmp;
  copy1(tail, tmp.get());
  GapGuard<T> gap{tail, tmp.get()};
  for (;;) {
    copy1(sift, gap.dst);
    gap.dst = sift;
    if (sift == begin) break;
    --sift;
    if (!is_less(*tmp.get(), *sift)) break;
  }
}

template <class T, class F>
inline void insertion_sort_shift_left(T* v, usize len, usize offset, F& is_less) {
  for (usize i = offset; i < len; ++i) insert_tail(v, v + i, is_less);
}

// Stable branchless sort of src[0, 4) into dst.
template <class T, class F>
inline void sort4_stable(const T* v, T* dst, F& is_less) {
  bool c1 = is_less(v[1], v[0]);
  bool c2 = is_less(v[3], v[2]);
  const T* a = v + usize(c1);
  const T* b = v + usize(!c1);
  const T* c = v + 2 + usize(c2);
  const T* d = v + 2 + usize(!c2);
  bool c3 = is_less(*c, *a);
  bool c4 = is_less(*d, *b);
  const T* min = select(c3, c, a);
  const T* max = select(c4, b, d);
  const T* unknown_left = select(c3, a, select(c4, c, b));
  const T* unknown_right = select(c4, d, select(c3, b, c));
  bool c5 = is_less(*unknown_right, *unknown_left);
  const T* lo = select(c5, unknown_right, unknown_left);
  const T* hi = select(c5, unknown_left, unknown_right);
  copy1(min, dst);
  copy1(lo, dst + 1);
  copy1(hi, dst + 2);
  copy1(max, dst + 3);
}

// Merges the sorted halves src[0, len/2) and src[len/2, len) into dst from
// both ends at once; ties take the left half. Cursors that do not meet
// exactly betray a comparison that is not a total order.
template <class T, class F>
inline void bidirectional_merge(const T* src, usize len, T* dst, F& is_less) {
  usize half = len / 2;
  const T* left = src;
  const T* right = src + half;
  T* out = dst;
  const T* left_rev = src + half - 1;
  const T* right_rev = src + len - 1;
  T* out_rev = dst + len - 1;
  for (usize i = 0; i < half; ++i) {
    bool take_left = !is_less(*right, *left);
    copy1(select(take_left, left, right), out);
    left += usize(take_left);
    right += usize(!take_left);
    ++out;

    bool take_left_rev = is_less(*right_rev, *left_rev);
    copy1(select(take_left_rev, left_rev, right_rev), out_rev);
    left_rev -= usize(take_left_rev);
    right_rev -= usize(!take_left_rev);
    --out_rev;
  }
  const T* left_end = left_rev + 1;
  const T* right_end = right_rev + 1;
  if (len % 2 != 0) {
    bool left_nonempty = left < left_end;
    copy1(select(left_nonempty, left, right), out);
    left += usize(left_nonempty);
    right += usize(!left_nonempty);
  }
  if (!(left == left_end && right == right_end)) panic_on_ord_violation();
}

// Stable sort of src[0, 8) into dst through tmp[0, 8).
template <class T, class F>
inline void sort8_stable(const T* v, T* dst, T* tmp, F& is_less) {
  sort4_stable(v, tmp, is_less);
  sort4_stable(v + 4, tmp + 4, is_less);
  bidirectional_merge(tmp, 8, dst, is_less);
}

// The general small sort: both halves presorted into the scratch, extended
// there by insertion, then merged back. scratch_len >= len + 16.
template <class T, class F>
void small_sort_general(T* v, usize len, T* scratch, F& is_less) {
  if (len < 2) return;
  usize half = len / 2;
  usize presorted;
  if (len >= 16) {
    sort8_stable(v, scratch, scratch + len, is_less);
    sort8_stable(v + half, scratch + half, scratch + len + 8, is_less);
    presorted = 8;
  } else if (len >= 8) {
    sort4_stable(v, scratch, is_less);
    sort4_stable(v + half, scratch + half, is_less);
    presorted = 4;
  } else {
    copy1(v, scratch);
    copy1(v + half, scratch + half);
    presorted = 1;
  }
  for (usize offset : {usize(0), half}) {
    usize region = offset == 0 ? half : len - half;
    const T* src = v + offset;
    T* dst = scratch + offset;
    for (usize i = presorted; i < region; ++i) {
      copy1(src + i, dst + i);
      insert_tail(dst, dst + i, is_less);
    }
  }
  // Until here v was untouched; from now on it is a shadow of the scratch.
  RestoreGuard<T> restore{scratch, v, len};
  bidirectional_merge(scratch, len, v, is_less);
  restore.scratch = nullptr;
}

// The small sorts run up to this many elements; they need len + 16 scratch
// slots. Large elements use insertion sort with a lower threshold instead.
inline constexpr usize SMALL_SORT_THRESHOLD = 32;
inline constexpr usize SMALL_SORT_FALLBACK_THRESHOLD = 16;
inline constexpr usize SMALL_SORT_GENERAL_SCRATCH_LEN = SMALL_SORT_THRESHOLD + 16;
template <class T>
inline constexpr bool use_general_small_sort = sizeof(T) <= 96;
template <class T>
inline constexpr usize small_sort_threshold =
    use_general_small_sort<T> ? SMALL_SORT_THRESHOLD : SMALL_SORT_FALLBACK_THRESHOLD;

template <class T, class F>
inline void sift_down(T* v, usize limit, usize node, F& is_less) {
  for (;;) {
    usize child = 2 * node + 1;
    if (child >= limit) break;
    if (child + 1 < limit) child += usize(is_less(v[child], v[child + 1]));
    if (!is_less(v[node], v[child])) break;
    swap1(v + node, v + child);
    node = child;
  }
}

template <class T, class F>
void heapsort(T* v, usize len, F& is_less) {
  for (usize i = len + len / 2; i-- > 0;) {
    usize node;
    usize limit;
    if (i < len) {
      swap1(v, v + i);
      node = 0;
      limit = i;
    } else {
      node = i - len;
      limit = len;
    }
    sift_down(v, limit, node, is_less);
  }
}

}  // namespace ktl::detail::sorting
