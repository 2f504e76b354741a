// The allocation entry points and the allocation-failure path. All heap
// memory of the library goes through these.
//
//   void* p = __tova_alloc(64, 16);
//   if (p == nullptr) ktl::alloc::handle_alloc_error(Layout::from_size_align_unchecked(64, 16));
//   __tova_dealloc(p, 64, 16);
//
//   void* b = ktl::alloc::exchange_malloc(sizeof(T), alignof(T));  // never null
#pragma once
#include "ktl/foundation/alloc/layout.hpp"
#include "ktl/foundation/prim.hpp"

extern "C" {
// Sizes are never 0; alignments are powers of two.
KTL_API void* __tova_alloc(ktl::usize size, ktl::usize align);
KTL_API void __tova_dealloc(void* ptr, ktl::usize size, ktl::usize align);
KTL_API void* __tova_realloc(void* ptr, ktl::usize old_size, ktl::usize align, ktl::usize new_size);
KTL_API void* __tova_alloc_zeroed(ktl::usize size, ktl::usize align);
[[noreturn]] KTL_API void __tova_alloc_error_handler(ktl::usize size, ktl::usize align);
KTL_API ktl::u8 __tova_alloc_error_handler_should_panic_v2();
}

namespace ktl::alloc {

// Does not return: runs the allocation-error handler for `layout`.
[[noreturn]] KTL_API KTL_COLD void handle_alloc_error(Layout layout);

// Box allocation: size 0 gives the alignment as a pointer; a failure goes to
// handle_alloc_error.
inline void* exchange_malloc(usize size, usize align) {
  if (size == 0) return reinterpret_cast<void*>(align);
  void* p = __tova_alloc(size, align);
  if (p == nullptr) [[unlikely]]
    handle_alloc_error(Layout::from_size_align_unchecked(size, align));
  return p;
}

inline void box_free(void* p, usize size, usize align) {
  if (size != 0) __tova_dealloc(p, size, align);
}

}  // namespace ktl::alloc
