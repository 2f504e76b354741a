// RawVec<T>: the growable buffer under every vector, string and byte buffer.
// It owns memory for `capacity()` elements and knows nothing of their
// initialisation.
//
//   ktl::RawVec<u64> buf;                  // capacity 0, owns nothing
//   buf.grow_one();                        // capacity 4
//   buf.reserve(/*len=*/4, /*additional=*/10);   // capacity 14
//   auto r = buf.try_reserve(4, usize(-1));      // Err: capacity overflow
//
// Growth: the first allocation holds 8 elements of 1 byte, 4 of 2..1024
// bytes, 1 otherwise; later growth at least doubles. Every C++ type has a
// non-zero size, so the zero-sized case does not arise.
#pragma once
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/foundation/relocate.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/heap/alloc.hpp"
#include "ktl/heap/try_reserve_error.hpp"

namespace ktl {

namespace raw_vec {

// Moves `count` live elements from `src` to uninitialised `dst` and destroys
// the originals. Null for trivially relocatable elements.
using Relocate = void (*)(void* dst, void* src, usize count);

// The element-independent half, shared by every instance. `live` is the
// number of initialised elements a relocating growth has to move.
struct KTL_API Inner {
  // The block (the alignment as an address when cap is 0) and its capacity in
  // elements.
  void* ptr;
  usize cap;

  // Capacity overflow panics "capacity overflow"; allocator failure goes to
  // handle_alloc_error.
  [[noreturn]] static KTL_COLD void handle_error(const collections::TryReserveError& e);

  // A block for `capacity` elements of `elem_size` bytes (zeroed on request);
  // CapacityOverflow when the byte size would pass isize::MAX, AllocError when
  // the allocator fails. Capacity 0 allocates nothing.
  static Result<Inner, collections::TryReserveError> try_allocate_in(usize capacity, bool zeroed,
                                                                      usize elem_size, usize align);
  // The infallible form: failures go to handle_error.
  static Inner allocate_in(usize capacity, bool zeroed, usize elem_size, usize align);
  // Growth is out of line but not cold: code after a first push or an
  // explicit reserve is the caller's hot path, and a cold call would drag it
  // into the cold section with it.
  __attribute__((noinline)) void grow_one(usize elem_size, usize align, Relocate reloc);
  Result<void, collections::TryReserveError> grow_amortized(usize len, usize additional,
                                                            usize elem_size, usize align,
                                                            Relocate reloc);
  Result<void, collections::TryReserveError> grow_exact(usize len, usize additional,
                                                        usize elem_size, usize align,
                                                        Relocate reloc);
  __attribute__((noinline)) void do_reserve_and_handle(usize len, usize additional, usize elem_size, usize align,
                                      Relocate reloc);
  Result<void, collections::TryReserveError> finish_grow(usize new_cap, usize elem_size,
                                                         usize align, usize live, Relocate reloc);
  // Shrinks to `new_cap` (<= capacity) elements, all of them live.
  void shrink(usize new_cap, usize elem_size, usize align, Relocate reloc);
  void deallocate(usize elem_size, usize align);
};

// The first capacity a growing buffer takes: 8 for 1-byte elements, 4 up to 1 KiB, else 1.
constexpr usize min_non_zero_cap(usize elem_size) {
  return elem_size == 1 ? 8 : elem_size <= 1024 ? 4 : 1;
}

// Moves count elements from src to dst (non-overlapping), ending the lives at src.
template <class T>
void relocate_elements(void* dst, void* src, usize count) {
  T* d = static_cast<T*>(dst);
  T* s = static_cast<T*>(src);
  for (usize i = 0; i < count; ++i) {
    ::new (static_cast<void*>(d + i)) T(std::move(s[i]));
    s[i].~T();
  }
}

}  // namespace raw_vec

// Contract: capacity() * sizeof(T) bytes at ptr() belong to the buffer; a
// capacity-0 buffer's ptr() is alignof(T) as an address. The infallible
// operations panic "capacity overflow" or end in handle_alloc_error; the
// try_ forms return the TryReserveError and leave the buffer unchanged.
template <class T>
class RawVec {
  static constexpr usize SIZE = sizeof(T);
  static constexpr usize ALIGN = alignof(T);
  static constexpr raw_vec::Relocate RELOC =
      is_trivially_relocatable_v<T> ? nullptr : &raw_vec::relocate_elements<T>;

 public:
  // The buffer is a pointer and a count, so it moves by its bytes.
  using trivially_relocatable = void;
  // The first capacity growth gives (see min_non_zero_cap).
  static constexpr usize MIN_NON_ZERO_CAP = raw_vec::min_non_zero_cap(SIZE);

  // Constant-initialised buffers (constinit globals) start with a null
  // pointer, which ptr() reads as the dangling one: an address cannot be
  // made from an integer in a constant expression.
  constexpr RawVec() : in_{std::is_constant_evaluated() ? nullptr : reinterpret_cast<void*>(ALIGN), 0} {}
  // A buffer for exactly `n` elements (zeroed bytes for with_capacity_zeroed);
  // 0 allocates nothing. Panics "capacity overflow" past isize::MAX bytes; an
  // allocator failure goes to handle_alloc_error. try_with_capacity returns
  // either failure instead.
  static RawVec with_capacity(usize n) { return from_inner(allocate(n, false)); }
  static RawVec with_capacity_zeroed(usize n) { return from_inner(allocate(n, true)); }
  // As with_capacity, returning CapacityOverflow or AllocError.
  static Result<RawVec, collections::TryReserveError> try_with_capacity(usize n) {
    auto r = raw_vec::Inner::try_allocate_in(n, false, SIZE, ALIGN);
    if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
    return Ok(from_inner(std::move(r).unwrap_unchecked()));
  }
  // Takes over the block; `o` is left empty.
  RawVec(RawVec&& o) noexcept : in_(o.in_) { o.in_ = {reinterpret_cast<void*>(ALIGN), 0}; }
  // Frees this buffer's own block (its elements must have been destroyed),
  // then takes over `o`'s.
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

  // The block's first element; never null (alignof(T) as an address when
  // empty).
  T* ptr() const {
    void* p = in_.ptr;
    if (p == nullptr) [[unlikely]]
      p = reinterpret_cast<void*>(ALIGN);
    return static_cast<T*>(p);
  }
  // The elements the block has room for.
  usize capacity() const { return in_.cap; }

  // Room for one more element in a full buffer (all capacity() elements
  // live): the capacity becomes max(2c, c + 1, MIN_NON_ZERO_CAP).
  void grow_one() { in_.grow_one(SIZE, ALIGN, RELOC); }
  // Room for `additional` more elements beyond the `len` live ones: the
  // capacity becomes max(2c, len + additional, MIN_NON_ZERO_CAP) when short.
  void reserve(usize len, usize additional) {
    if (in_.cap - len < additional) [[unlikely]]
      in_.do_reserve_and_handle(len, additional, SIZE, ALIGN, RELOC);
  }
  // As reserve, returning CapacityOverflow or AllocError (buffer unchanged).
  Result<void, collections::TryReserveError> try_reserve(usize len, usize additional) {
    if (in_.cap - len >= additional) return Ok();
    return in_.grow_amortized(len, additional, SIZE, ALIGN, RELOC);
  }
  // As reserve, but the capacity becomes exactly len + additional.
  void reserve_exact(usize len, usize additional) {
    if (in_.cap - len >= additional) return;
    auto r = in_.grow_exact(len, additional, SIZE, ALIGN, RELOC);
    if (r.is_err()) raw_vec::Inner::handle_error(r.err_ref());
  }
  // As reserve_exact, returning CapacityOverflow or AllocError (buffer
  // unchanged).
  Result<void, collections::TryReserveError> try_reserve_exact(usize len, usize additional) {
    if (in_.cap - len >= additional) return Ok();
    return in_.grow_exact(len, additional, SIZE, ALIGN, RELOC);
  }
  // Shrinks the capacity to `len` (the live elements); no-op when not larger.
  void shrink_to_fit(usize len) { in_.shrink(len, SIZE, ALIGN, RELOC); }

  // Gives up ownership of the memory (the caller frees it).
  raw_vec::Inner into_raw() {
    raw_vec::Inner out{ptr(), in_.cap};
    in_ = {reinterpret_cast<void*>(ALIGN), 0};
    return out;
  }
  // Takes ownership of a block that into_raw gave out (or that the ktl
  // allocator made for `cap` elements of T).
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

static_assert(sizeof(RawVec<u8>) == 16);

}  // namespace ktl
