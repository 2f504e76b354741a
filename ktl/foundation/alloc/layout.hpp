// Layout: the size and alignment of a block of memory.
//
//   auto l = ktl::alloc::Layout::from_size_align(24, 8);   // Ok(Layout)
//   auto bad = ktl::alloc::Layout::from_size_align(24, 6); // Err(LayoutError)
//   auto t = ktl::alloc::Layout::of<u64>();                // {8, 8}
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/result.hpp"

namespace ktl::alloc {

// A size/alignment pair that is not a valid Layout. Display "invalid
// parameters to Layout::from_size_align", Debug "LayoutError".
struct LayoutError {
  friend constexpr bool operator==(LayoutError, LayoutError) { return true; }
};
// An allocator could not satisfy a request. Display "memory allocation failed".
struct AllocError {
  friend constexpr bool operator==(AllocError, AllocError) { return true; }
};

// The size and alignment of a block of memory; the alignment is a power of two and the size,
// rounded up to it, at most isize::MAX.
class KTL_API Layout {
 public:
  // Valid when `align` is a power of two and `size` rounded up to it fits in
  // a signed 64-bit value.
  static constexpr bool is_size_align_valid(usize size, usize align) {
    if (align == 0 || (align & (align - 1)) != 0) return false;
    return size <= usize(0x8000'0000'0000'0000ull) - align;
  }
  // The layout, or LayoutError when the pair is not valid.
  static ktl::Result<Layout, LayoutError> from_size_align(usize size, usize align) {
    if (!is_size_align_valid(size, align)) return Err(LayoutError{});
    return Ok(Layout(size, align));
  }
  // The caller guarantees is_size_align_valid(size, align).
  static constexpr Layout from_size_align_unchecked(usize size, usize align) {
    return Layout(size, align);
  }
  // The layout of one T: sizeof(T) and alignof(T).
  template <class T>
  static constexpr Layout of() {
    return Layout(sizeof(T), alignof(T));
  }
  // Size in bytes (may be 0) and alignment (a power of two).
  constexpr usize size() const { return size_; }
  constexpr usize align() const { return align_; }
  friend constexpr bool operator==(Layout, Layout) = default;

 private:
  constexpr Layout(usize s, usize a) : size_(s), align_(a) {}
  usize size_;
  usize align_;
};

static_assert(sizeof(Layout) == 2 * sizeof(usize));

}  // namespace ktl::alloc

namespace ktl::fmt {
template <>
struct KTL_API Display<alloc::LayoutError> {
  // Writes "invalid parameters to Layout::from_size_align", unpadded.
  static Result fmt(const alloc::LayoutError&, Formatter& f);
};
template <>
struct KTL_API Debug<alloc::LayoutError> {
  static Result fmt(const alloc::LayoutError&, Formatter& f);  // Writes "LayoutError".
};
template <>
struct KTL_API Display<alloc::AllocError> {
  static Result fmt(const alloc::AllocError&, Formatter& f);  // Writes "memory allocation failed".
};
template <>
struct KTL_API Debug<alloc::AllocError> {
  static Result fmt(const alloc::AllocError&, Formatter& f);  // Writes "AllocError".
};
template <>
struct KTL_API Debug<alloc::Layout> {
  static Result fmt(const alloc::Layout& l, Formatter& f);  // Layout { size: 8, align: 8 }.
};
}  // namespace ktl::fmt
