// The allocation entry points and the allocation-failure path. All heap
// memory of the library goes through these.
//
//   void* p = __tova_alloc(64, 16);
//   if (p == nullptr) ktl::alloc::handle_alloc_error(Layout::from_size_align_unchecked(64, 16));
//   __tova_dealloc(p, 64, 16);
//
//   void* b = ktl::alloc::exchange_malloc(sizeof(T), alignof(T));  // never null
#pragma once
#include "ktl/foundation/alloc/entry.hpp"
#include "ktl/foundation/alloc/layout.hpp"
#include "ktl/foundation/prim.hpp"

namespace ktl::alloc {

// Box allocation: size 0 gives the alignment as a pointer; a failure goes to
// handle_alloc_error.
inline void* exchange_malloc(usize size, usize align) {
  if (size == 0) return reinterpret_cast<void*>(align);
  void* p = __tova_alloc(size, align);
  if (p == nullptr) [[unlikely]]
    handle_alloc_error(Layout::from_size_align_unchecked(size, align));
  return p;
}

// Frees what exchange_malloc returned (nothing for size 0).
inline void box_free(void* p, usize size, usize align) {
  if (size != 0) __tova_dealloc(p, size, align);
}

}  // namespace ktl::alloc
