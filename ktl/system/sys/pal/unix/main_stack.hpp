// The main thread's stack as the C library's pthread_getattr_np reports it,
// without that call: glibc finds the main thread's stack by scanning
// /proc/self/maps with sscanf, over a hundred thousand instructions at every
// start-up; reading the file in one buffer and its addresses by hand gives
// the same numbers for a few thousand.
//
//   Option<usize> low = ktl::sys::pal::unix::main_stack::lowest_address(page);
#pragma once
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::sys::pal::unix::main_stack {

// The lowest address of the main thread's stack, the one pthread_getattr_np
// followed by pthread_attr_getstack gives on the main thread: the stack ends
// with the page holding __libc_stack_end; it reaches down by the soft
// RLIMIT_STACK, less the part of the stack mapping above that end, rounded
// down to `page`, and never below the end of the mapping under the stack.
// None where glibc fails too: no /proc/self/maps, no limit, no mapping
// holding __libc_stack_end.
KTL_API Option<usize> lowest_address(usize page);

}  // namespace ktl::sys::pal::unix::main_stack
