/*
 * Sizes, allocates, grows, shrinks and frees an untyped buffer for a typed wrapper, which passes
 * the element size, alignment and relocation function with each call. Reservations go through
 * grow_amortized or grow_exact to finish_grow, which alone commits a growth; these return their
 * errors, while the infallible forms end in handle_error. A capacity of 0 means no block is owned,
 * whatever the pointer holds.
 */
#include "ktl/heap/raw_vec.hpp"

namespace ktl::raw_vec {

using collections::TryReserveError;

namespace {
constexpr usize MAX_BYTES = usize(0x8000'0000'0000'0000ull);

// Bytes for `cap` elements, or none on capacity overflow. Every C++ size is
// a multiple of its alignment, so the stride is the element size.
Option<usize> bytes_for(usize cap, usize elem_size, usize align) {
  usize bytes;
  if (__builtin_mul_overflow(cap, elem_size, &bytes)) return None;
  // A size may reach 2^63 - align at most, so it fits a signed 64-bit value. With 8-byte elements,
  // a capacity of 2^61 overflows the multiplication above, while 2^60 gives 2^63 and fails here.
  if (bytes > MAX_BYTES - align) return None;
  return bytes;
}

TryReserveError alloc_failure(usize bytes, usize align) {
  return TryReserveError::alloc_error(alloc::Layout::from_size_align_unchecked(bytes, align));
}

// A fresh block of `bytes` holding the first `live` elements of `old`, which
// is then freed; null (and `old` untouched) when allocation fails.
void* move_to_new_block(void* old, usize old_bytes, usize bytes, usize align, usize live,
                        Relocate reloc) {
  void* p = __tova_alloc(bytes, align);
  if (p == nullptr) return nullptr;
  // Relocation also destroys the originals, so the old block holds no live objects when it is
  // freed.
  reloc(p, old, live);
  __tova_dealloc(old, old_bytes, align);
  return p;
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
  // Zero bytes need no allocation: the alignment itself serves as a non-null, aligned address, and
  // capacity 0 keeps it from being freed.
  if (n == 0) return Ok(Inner{reinterpret_cast<void*>(align), 0});
  void* p = zeroed ? __tova_alloc_zeroed(n, align) : __tova_alloc(n, align);
  if (p == nullptr) return Err(alloc_failure(n, align));
  return Ok(Inner{p, capacity});
}

Inner Inner::allocate_in(usize capacity, bool zeroed, usize elem_size, usize align) {
  auto r = try_allocate_in(capacity, zeroed, elem_size, align);
  if (r.is_err()) handle_error(r.err_ref());
  return std::move(r).unwrap_unchecked();
}

Result<void, TryReserveError> Inner::finish_grow(usize new_cap, usize elem_size, usize align,
                                                 usize live, Relocate reloc) {
  Option<usize> bytes = bytes_for(new_cap, elem_size, align);
  if (bytes.is_none()) return Err(TryReserveError::capacity_overflow());
  usize n = bytes.unwrap_unchecked();
  void* p;
  if (cap != 0) {
    usize old_bytes = cap * elem_size;
    p = reloc == nullptr ? __tova_realloc(ptr, old_bytes, align, n)
                         : move_to_new_block(ptr, old_bytes, n, align, live, reloc);
  } else if (n == 0) {
    p = reinterpret_cast<void*>(align);
  } else {
    p = __tova_alloc(n, align);
  }
  if (p == nullptr) return Err(alloc_failure(n, align));
  // Both fields change only after success, so a failed growth leaves the old pointer and capacity
  // in place.
  ptr = p;
  cap = new_cap;
  return Ok();
}

void Inner::grow_one(usize elem_size, usize align, Relocate reloc) {
  auto r = grow_amortized(cap, 1, elem_size, align, reloc);
  if (r.is_err()) handle_error(r.err_ref());
}

Result<void, TryReserveError> Inner::grow_amortized(usize len, usize additional, usize elem_size,
                                                    usize align, Relocate reloc) {
  usize required;
  if (__builtin_add_overflow(len, additional, &required))
    return Err(TryReserveError::capacity_overflow());
  // cap * elem_size < 2^63, so doubling cannot wrap.
  usize new_cap = cap * 2 > required ? cap * 2 : required;
  // The floor spares tiny first blocks: an empty buffer of 1-byte elements asked for 1 gets 8. At
  // length and capacity 8, a request for 9 more gets 17, since 17 exceeds the doubled 16.
  usize min = min_non_zero_cap(elem_size);
  if (new_cap < min) new_cap = min;
  return finish_grow(new_cap, elem_size, align, len, reloc);
}

Result<void, TryReserveError> Inner::grow_exact(usize len, usize additional, usize elem_size,
                                                usize align, Relocate reloc) {
  usize required;
  if (__builtin_add_overflow(len, additional, &required))
    return Err(TryReserveError::capacity_overflow());
  return finish_grow(required, elem_size, align, len, reloc);
}

void Inner::do_reserve_and_handle(usize len, usize additional, usize elem_size, usize align,
                                  Relocate reloc) {
  auto r = grow_amortized(len, additional, elem_size, align, reloc);
  if (r.is_err()) handle_error(r.err_ref());
}

void Inner::shrink(usize new_cap, usize elem_size, usize align, Relocate reloc) {
  if (new_cap >= cap) return;
  if (new_cap == 0) {
    deallocate(elem_size, align);
    ptr = reinterpret_cast<void*>(align);
    cap = 0;
    return;
  }
  usize old_bytes = cap * elem_size, n = new_cap * elem_size;
  // new_cap doubles as the live count: a relocating shrink moves that many elements, and any
  // beyond it would be lost without being destroyed.
  void* p = reloc == nullptr ? __tova_realloc(ptr, old_bytes, align, n)
                             : move_to_new_block(ptr, old_bytes, n, align, new_cap, reloc);
  if (p == nullptr) alloc::handle_alloc_error(alloc::Layout::from_size_align_unchecked(n, align));
  ptr = p;
  cap = new_cap;
}

void Inner::deallocate(usize elem_size, usize align) {
  // Elements must already be destroyed or moved out. The fields keep their old values, so a caller
  // that goes on using the buffer must overwrite them, as shrink does.
  if (cap != 0) __tova_dealloc(ptr, cap * elem_size, align);
}

}  // namespace ktl::raw_vec
