// The allocator's process-wide parts: the allocation-error hook and the
// library's allocation-error handler.
#pragma once
#include "ktl/foundation/alloc/layout.hpp"
#include "ktl/heap/alloc.hpp"

extern "C" {
// The default allocator behind the entry points (glibc malloc and
// posix_memalign by size and alignment).
KTL_API void* __tdl_alloc(ktl::usize size, ktl::usize align);
KTL_API void __tdl_dealloc(void* ptr, ktl::usize size, ktl::usize align);
KTL_API void* __tdl_realloc(void* ptr, ktl::usize old_size, ktl::usize align, ktl::usize new_size);
KTL_API void* __tdl_alloc_zeroed(ktl::usize size, ktl::usize align);
// For programs without the runtime half: a (non-unwinding) panic.
[[noreturn]] KTL_API void __tdl_alloc_error_handler(ktl::usize size, ktl::usize align);
}

namespace ktl::alloc {

using AllocErrorHook = void (*)(Layout);

// The library's handler: runs the hook (or the default), then aborts.
[[noreturn]] KTL_API void tova_oom(Layout layout);
KTL_API void set_alloc_error_hook(AllocErrorHook hook);
// The previous hook, or default_alloc_error_hook when none was set.
KTL_API AllocErrorHook take_alloc_error_hook();
// Writes "memory allocation of N bytes failed\n" to standard error.
KTL_API void default_alloc_error_hook(Layout layout);

}  // namespace ktl::alloc
