// Thin wrappers over the Linux futex system call. Every operation is the
// process-private variant; words are 32-bit atomics.
//
//   ktl::Atomic<u32> word{0};
//   ktl::sys::pal::unix::futex_wait(&word, 0, ktl::None);   // sleeps while word == 0
//   word.store(1, ktl::MemoryOrder::release);
//   ktl::sys::pal::unix::futex_wake(&word);                 // elsewhere
#pragma once
#include <ctime>

#include "ktl/foundation/internal/atomic.hpp"

#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/time/duration.hpp"

// GNU mode predefines `unix` as 1; the namespace needs the name.
#undef unix

namespace ktl::sys::pal::unix {

using Futex = ktl::Atomic<u32>;

// The absolute CLOCK_MONOTONIC time `secs` + `nanos` from now, or None when
// the sum overflows (the caller then waits without a deadline).
KTL_API Option<timespec> futex_deadline_after(u64 secs, u32 nanos);

// Blocks while `*futex` holds `expected`, until woken or until the absolute
// CLOCK_MONOTONIC `deadline` (null: no deadline). Returns false only when the
// deadline passed; true when woken or when the value had already changed.
// Interrupted sleeps are resumed with the same deadline.
KTL_API bool futex_wait_until(const Futex* futex, u32 expected, const timespec* deadline);

// futex_wait_until with a deadline of `timeout` from now; None, or a timeout
// too large to represent, waits without a deadline.
KTL_API bool futex_wait(const Futex* futex, u32 expected, const Option<time::Duration>& timeout);
// Waits without a deadline.
inline bool futex_wait(const Futex* futex, u32 expected) {
  return futex_wait_until(futex, expected, nullptr);
}

// Wakes at most one waiter; true when the kernel reports it woke one.
KTL_API bool futex_wake(const Futex* futex);
// Wakes every waiter.
KTL_API void futex_wake_all(const Futex* futex);

}  // namespace ktl::sys::pal::unix
