// Thread-exit destructors of thread-local slots: registration through the C
// library where it can, otherwise a per-thread list drained by the guard key.
//
//   ktl::sys::thread_local_::destructors::register_(&slot, &destroy_slot);
#pragma once
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/str/str.hpp"

// The two library entry points behind the inline thread-local code (the
// functions below forward to them).
namespace ktl::thread::detail {
[[noreturn]] KTL_API KTL_COLD void tls_fatal(str text);
KTL_API void tls_register_dtor(void* t, void (*dtor)(void*));
}  // namespace ktl::thread::detail

namespace ktl::sys::thread_local_ {

using Dtor = void (*)(void*);

// Writes "fatal runtime error: " text ", aborting\n" with one write to
// descriptor 2 and aborts. No lock, no allocation, no unwinding.
[[noreturn]] inline void fatal(str text) { ::ktl::thread::detail::tls_fatal(text); }

namespace destructors {

// Calls `dtor(t)` when the calling thread exits: through
// __cxa_thread_atexit_impl when the C library has it, else through the
// fallback list.
inline void register_(void* t, Dtor dtor) { ::ktl::thread::detail::tls_register_dtor(t, dtor); }
// The fallback path alone: appends to this thread's list and arms the guard
// key. Aborts on a re-entrant registration (from the list's own growth).
KTL_API void register_fallback(void* t, Dtor dtor);
// Runs the fallback list newest first, including entries added meanwhile,
// then frees its array. Called by the guard key's destructor.
KTL_API void run_list();
// Entries waiting in this thread's fallback list, and its capacity.
KTL_API usize list_len();
KTL_API usize list_capacity();

}  // namespace destructors
}  // namespace ktl::sys::thread_local_
