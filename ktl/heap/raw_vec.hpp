// RawVec<T>: the growable buffer under every vector, string and byte buffer.
// It owns memory for `capacity()` elements and knows nothing of their
// initialisation.
//
// Growth: the first allocation holds 8 elements of 1 byte, 4 of 2..1024
// bytes, 1 otherwise; later growth at least doubles.
#pragma once
#include <type_traits>

#include "ktl/foundation/result.hpp"
#include "ktl/heap/alloc.hpp"
#include "ktl/heap/try_reserve_error.hpp"

namespace ktl {

namespace raw_vec {

// The element-independent half, shared by every instance.
struct KTL_API Inner {
  void* ptr;
  usize cap;

  // Capacity overflow panics "capacity overflow"; allocator failure goes to
  // handle_alloc_error.
  [[noreturn]] static KTL_COLD void handle_error(const collections::TryReserveError& e);

  static Result<Inner, collections::TryReserveError> try_allocate_in(usize capacity, bool zeroed,
                                                                      usize elem_size, usize align);
  // The infallible form: failures go to handle_error.
  static Inner allocate_in(usize capacity, bool zeroed, usize elem_size, usize align);
  KTL_COLD void grow_one(usize elem_size, usize align);
  Result<void, collections::TryReserveError> grow_amortized(usize len, usize additional,
                                                            usize elem_size, usize align);
  Result<void, collections::TryReserveError> grow_exact(usize len, usize additional,
                                                        usize elem_size, usize align);
  KTL_COLD void do_reserve_and_handle(usize len, usize additional, usize elem_size, usize align);
  Result<void, collections::TryReserveError> finish_grow(usize new_cap, usize elem_size, usize align);
  void shrink(usize new_cap, usize elem_size, usize align);
  void deallocate(usize elem_size, usize align);
};

constexpr usize min_non_zero_cap(usize elem_size) {
  return elem_size == 1 ? 8 : elem_size <= 1024 ? 4 : 1;
}

}  // namespace raw_vec

template <class T>
class RawVec {
  static constexpr usize SIZE = sizeof(T);
  static constexpr usize ALIGN = alignof(T);

 public:
  static constexpr usize MIN_NON_ZERO_CAP = raw_vec::min_non_zero_cap(SIZE);

  constexpr RawVec() : in_{reinterpret_cast<void*>(ALIGN), 0} {}
  static RawVec with_capacity(usize n) { return from_inner(allocate(n, false)); }
  static RawVec with_capacity_zeroed(usize n) { return from_inner(allocate(n, true)); }
  static Result<RawVec, collections::TryReserveError> try_with_capacity(usize n) {
    auto r = raw_vec::Inner::try_allocate_in(n, false, SIZE, ALIGN);
    if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
    return Ok(from_inner(std::move(r).unwrap_unchecked()));
  }
  RawVec(RawVec&& o) noexcept : in_(o.in_) { o.in_ = {reinterpret_cast<void*>(ALIGN), 0}; }
  RawVec& operator=(RawVec&& o) noexcept {
    if (this != &o) {
      in_.deallocate(SIZE, ALIGN);
      in_ = o.in_;
      o.in_ = {reinterpret_cast<void*>(ALIGN), 0};
    }
    return *this;
  }
  RawVec(const RawVec&) = delete;
  RawVec& operator=(const RawVec&) = delete;
  ~RawVec() { in_.deallocate(SIZE, ALIGN); }

  T* ptr() const { return static_cast<T*>(in_.ptr); }
  usize capacity() const { return in_.cap; }

  // Room for one more element in a full buffer.
  void grow_one() { in_.grow_one(SIZE, ALIGN); }
  // Room for `additional` more elements beyond `len`.
  void reserve(usize len, usize additional) {
    if (in_.cap - len < additional) [[unlikely]]
      in_.do_reserve_and_handle(len, additional, SIZE, ALIGN);
  }
  Result<void, collections::TryReserveError> try_reserve(usize len, usize additional) {
    if (in_.cap - len >= additional) return Ok();
    return in_.grow_amortized(len, additional, SIZE, ALIGN);
  }
  void reserve_exact(usize len, usize additional) {
    if (in_.cap - len >= additional) return;
    auto r = in_.grow_exact(len, additional, SIZE, ALIGN);
    if (r.is_err()) raw_vec::Inner::handle_error(r.err_ref());
  }
  Result<void, collections::TryReserveError> try_reserve_exact(usize len, usize additional) {
    if (in_.cap - len >= additional) return Ok();
    return in_.grow_exact(len, additional, SIZE, ALIGN);
  }
  void shrink_to_fit(usize cap) { in_.shrink(cap, SIZE, ALIGN); }

  // Gives up ownership of the memory (the caller frees it).
  raw_vec::Inner into_raw() {
    raw_vec::Inner out = in_;
    in_ = {reinterpret_cast<void*>(ALIGN), 0};
    return out;
  }
  static RawVec from_raw_parts(T* ptr, usize cap) { return from_inner({ptr, cap}); }

 private:
  static raw_vec::Inner allocate(usize n, bool zeroed) {
    if (n == 0) return {reinterpret_cast<void*>(ALIGN), 0};
    return raw_vec::Inner::allocate_in(n, zeroed, SIZE, ALIGN);
  }
  static RawVec from_inner(raw_vec::Inner in) {
    RawVec v;
    v.in_ = in;
    return v;
  }
  raw_vec::Inner in_;
};

}  // namespace ktl
