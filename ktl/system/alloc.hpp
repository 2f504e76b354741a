// The allocator's process-wide parts: the default allocator behind the entry
// points, the allocation-error hook and the library's allocation-error
// handler.
//
//   void on_oom(ktl::alloc::Layout l) { log_somewhere(l.size()); }
//   ktl::alloc::set_alloc_error_hook(&on_oom);   // runs on a failed allocation
//   auto prev = ktl::alloc::take_alloc_error_hook();  // back to the default
//
// Whatever the hook does, a failed allocation then aborts the process.
#pragma once
#include "ktl/foundation/alloc/layout.hpp"
#include "ktl/heap/alloc.hpp"

extern "C" {
// The default allocator behind the entry points. Alignments up to 16 with a
// size at least the alignment go to malloc/calloc/realloc; the others to
// posix_memalign with max(align, 8) (realloc then copies min(old, new) bytes
// into a fresh block). Null on failure; a failed realloc keeps the old block.
KTL_API void* __tdl_alloc(ktl::usize size, ktl::usize align);
KTL_API void __tdl_dealloc(void* ptr, ktl::usize size, ktl::usize align);
KTL_API void* __tdl_realloc(void* ptr, ktl::usize old_size, ktl::usize align, ktl::usize new_size);
KTL_API void* __tdl_alloc_zeroed(ktl::usize size, ktl::usize align);
// For programs without the runtime half: a (non-unwinding) panic.
[[noreturn]] KTL_API void __tdl_alloc_error_handler(ktl::usize size, ktl::usize align);
}

namespace ktl::alloc {

// A function run on a failed allocation, before the process aborts.
using AllocErrorHook = void (*)(Layout);

// The library's handler: runs the hook (or the default), then aborts, even
// when the hook returns. No lock is taken and nothing unwinds.
[[noreturn]] KTL_API void tova_oom(Layout layout);
// Installs `hook` for every later allocation failure (release store).
KTL_API void set_alloc_error_hook(AllocErrorHook hook);
// Removes the installed hook and returns it, or default_alloc_error_hook
// when none was set.
KTL_API AllocErrorHook take_alloc_error_hook();
// Writes "memory allocation of N bytes failed\n" to standard error with one
// write(2) from a stack buffer: no allocation, no lock, errors ignored.
KTL_API void default_alloc_error_hook(Layout layout);

}  // namespace ktl::alloc
