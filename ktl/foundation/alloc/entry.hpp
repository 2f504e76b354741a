// The allocation entry points, declared where the lowest layer can see them:
// foundation code that needs scratch memory (the slice sorts) calls them by
// name, as the heap layer does. The system layer defines them.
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

}  // namespace ktl::alloc
