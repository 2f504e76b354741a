// TryReserveError: why a fallible reservation of a growable buffer failed.
//
//   auto r = vec.try_reserve(n);
//   if (r.is_err() && r.err_ref().kind() == TryReserveError::Kind::CapacityOverflow) ...
//   // Display: "memory allocation failed because the computed capacity
//   // exceeded the collection's maximum" (or "... because the memory
//   // allocator returned an error").
#pragma once
#include "ktl/foundation/alloc/layout.hpp"
#include "ktl/foundation/fmt/core.hpp"

namespace ktl::collections {

// Why try_reserve failed: the capacity overflowed, or the allocator failed.
class KTL_API TryReserveError {
 public:
  // The two causes: the size passed isize::MAX bytes, or the allocator failed.
  enum class Kind : u8 { CapacityOverflow, AllocError };
  // The two errors; alloc_error keeps the layout that could not be allocated.
  static TryReserveError capacity_overflow() { return TryReserveError(Kind::CapacityOverflow, alloc::Layout::from_size_align_unchecked(0, 1)); }
  static TryReserveError alloc_error(alloc::Layout l) { return TryReserveError(Kind::AllocError, l); }
  // Which cause this is.
  Kind kind() const { return kind_; }
  // The layout that could not be allocated (for Kind::AllocError).
  alloc::Layout layout() const { return layout_; }
  friend bool operator==(const TryReserveError&, const TryReserveError&) = default;

 private:
  TryReserveError(Kind k, alloc::Layout l) : kind_(k), layout_(l) {}
  Kind kind_;
  alloc::Layout layout_ = alloc::Layout::from_size_align_unchecked(0, 1);
};

}  // namespace ktl::collections

namespace ktl::fmt {
template <>
struct KTL_API Display<collections::TryReserveError> {
  static Result fmt(const collections::TryReserveError& e, Formatter& f);
};
template <>
struct KTL_API Debug<collections::TryReserveError> {
  static Result fmt(const collections::TryReserveError& e, Formatter& f);
};
}  // namespace ktl::fmt
