// The library entry points behind the futex locks' inline code: the fast
// paths stay in the headers, and every slow path, wake-up and timed wait
// goes through these few calls (the ABI that code compiled against the
// headers links to), the operation code saying which.
//
//   ktl::sync::detail::lock_op(ktl::sync::detail::LockOp::MutexLock, &mutex);
#pragma once
#include "ktl/foundation/panicking/location.hpp"
#include "ktl/foundation/prim.hpp"

namespace ktl {
template <class T>
class Option;
namespace time {
class Duration;
}
namespace sys::sync {
class Once;
struct OnceState;
}  // namespace sys::sync
}  // namespace ktl

namespace ktl::sync::detail {

// The C library's "only one thread exists" flag (__libc_single_threaded),
// read by the inline lock paths.
KTL_API extern const char* const ONLY_THREAD_FLAG;

enum class LockOp : u8 {
  MutexLock,        // a sys::sync::Mutex whose fast path failed: wait for it
  MutexWake,        // a sys::sync::Mutex unlocked with sleepers: wake one
  RwLockRead,       // a sys::sync::RwLock: wait for a read lock
  RwLockWrite,      // a sys::sync::RwLock: wait for the write lock
  RwLockWake,       // a sys::sync::RwLock after an unlock; `state` is the word it left
  RwLockDowngrade,  // a sys::sync::RwLock held for writing becomes read-locked
  Park,             // a sys::sync::Parker without a token: sleep until one comes
  FutexWake,        // a futex word: wake one waiter
  FutexWakeAll,     // a futex word: wake every waiter
};
KTL_API KTL_COLD void lock_op(LockOp op, void* object, u32 state = 0);

enum class TimedWaitOp : u8 {
  Condvar,  // `object` a sys::sync::Condvar, `mutex` the sys::sync::Mutex held
  Park,     // `object` a sys::sync::Parker, `mutex` null
};
// For a Condvar, false when the timeout (None: none) ran out first; a
// Parker's timed park always gives true (its callers cannot tell).
KTL_API bool timed_wait(TimedWaitOp op, void* object, void* mutex, const Option<time::Duration>& timeout);

// The slow path of a sys::sync::Once: runs `f(ctx, state)` (as Once::call),
// or with `f` null waits for completion (as Once::wait).
KTL_API KTL_COLD void once_slow(sys::sync::Once& once, bool ignore_poisoning,
                                void (*f)(void* ctx, sys::sync::OnceState& state), void* ctx, Location loc);

}  // namespace ktl::sync::detail
