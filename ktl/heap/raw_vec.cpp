#include "ktl/heap/raw_vec.hpp"

namespace ktl::raw_vec {

using collections::TryReserveError;

namespace {
// Bytes for `cap` elements, or none on capacity overflow.
Option<usize> bytes_for(usize cap, usize elem_size, usize align) {
  usize bytes;
  if (__builtin_mul_overflow(cap, elem_size, &bytes)) return None;
  if (bytes > usize(0x8000'0000'0000'0000ull) - align) return None;
  return bytes;
}
}  // namespace

void Inner::handle_error(const TryReserveError& e) {
  if (e.kind() == TryReserveError::Kind::CapacityOverflow) panicking::panic("capacity overflow");
  alloc::handle_alloc_error(e.layout());
}

Result<Inner, TryReserveError> Inner::try_allocate_in(usize capacity, bool zeroed, usize elem_size,
                                                      usize align) {
  Option<usize> bytes = bytes_for(capacity, elem_size, align);
  if (bytes.is_none()) return Err(TryReserveError::capacity_overflow());
  usize n = bytes.unwrap_unchecked();
  if (n == 0) return Ok(Inner{reinterpret_cast<void*>(align), 0});
  void* p = zeroed ? __tova_alloc_zeroed(n, align) : __tova_alloc(n, align);
  if (p == nullptr) return Err(TryReserveError::alloc_error(alloc::Layout::from_size_align_unchecked(n, align)));
  return Ok(Inner{p, capacity});
}

Inner Inner::allocate_in(usize capacity, bool zeroed, usize elem_size, usize align) {
  auto r = try_allocate_in(capacity, zeroed, elem_size, align);
  if (r.is_err()) handle_error(r.err_ref());
  return std::move(r).unwrap_unchecked();
}

Result<void, TryReserveError> Inner::finish_grow(usize new_cap, usize elem_size, usize align) {
  Option<usize> bytes = bytes_for(new_cap, elem_size, align);
  if (bytes.is_none()) return Err(TryReserveError::capacity_overflow());
  usize n = bytes.unwrap_unchecked();
  void* p;
  if (cap != 0) {
    p = __tova_realloc(ptr, cap * elem_size, align, n);
  } else if (n == 0) {
    p = reinterpret_cast<void*>(align);
  } else {
    p = __tova_alloc(n, align);
  }
  if (p == nullptr) return Err(TryReserveError::alloc_error(alloc::Layout::from_size_align_unchecked(n, align)));
  ptr = p;
  cap = new_cap;
  return Ok();
}

void Inner::grow_one(usize elem_size, usize align) {
  auto r = grow_amortized(cap, 1, elem_size, align);
  if (r.is_err()) handle_error(r.err_ref());
}

Result<void, TryReserveError> Inner::grow_amortized(usize len, usize additional, usize elem_size,
                                                    usize align) {
  usize required;
  if (__builtin_add_overflow(len, additional, &required)) return Err(TryReserveError::capacity_overflow());
  usize doubled = cap > (~usize(0)) / 2 ? ~usize(0) : cap * 2;
  usize new_cap = doubled > required ? doubled : required;
  usize min = min_non_zero_cap(elem_size);
  if (new_cap < min) new_cap = min;
  return finish_grow(new_cap, elem_size, align);
}

Result<void, TryReserveError> Inner::grow_exact(usize len, usize additional, usize elem_size,
                                                usize align) {
  usize required;
  if (__builtin_add_overflow(len, additional, &required)) return Err(TryReserveError::capacity_overflow());
  return finish_grow(required, elem_size, align);
}

void Inner::do_reserve_and_handle(usize len, usize additional, usize elem_size, usize align) {
  auto r = grow_amortized(len, additional, elem_size, align);
  if (r.is_err()) handle_error(r.err_ref());
}

void Inner::shrink(usize new_cap, usize elem_size, usize align) {
  if (new_cap >= cap) return;
  if (new_cap == 0) {
    deallocate(elem_size, align);
    ptr = reinterpret_cast<void*>(align);
    cap = 0;
    return;
  }
  void* p = __tova_realloc(ptr, cap * elem_size, align, new_cap * elem_size);
  if (p == nullptr) alloc::handle_alloc_error(alloc::Layout::from_size_align_unchecked(new_cap * elem_size, align));
  ptr = p;
  cap = new_cap;
}

void Inner::deallocate(usize elem_size, usize align) {
  if (cap != 0 && elem_size != 0) __tova_dealloc(ptr, cap * elem_size, align);
}

}  // namespace ktl::raw_vec
