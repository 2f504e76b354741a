// The panic counts: a process-wide sum with the always-abort bit, and a
// per-thread count with the in-hook flag.
//
//   if (ktl::panicking::panicking()) ...   // is this thread panicking?
//
// Invariant: when the global count (without the flag) reads 0, every local
// count is 0, so the common question needs no thread-local access.
#pragma once
#include "ktl/foundation/internal/atomic.hpp"

#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"

namespace ktl::panicking {

namespace panic_count {

// Set in GLOBAL_PANIC_COUNT once every panic must abort.
inline constexpr usize ALWAYS_ABORT_FLAG = usize{1} << 63;

// Bits 0-62: the sum of all local counts; bit 63: ALWAYS_ABORT_FLAG.
extern KTL_API ktl::Atomic<usize> GLOBAL_PANIC_COUNT;

// A thread's panics in progress, and whether it is running its panic hook.
struct LocalPanicCount {
  // The panics this thread has in progress (nested ones included).
  usize count;
  // Whether this thread is running the panic hook now.
  bool in_panic_hook;
};
// This thread's count (a plain thread-local: no destructor, never fails).
extern KTL_API thread_local constinit LocalPanicCount LOCAL_PANIC_COUNT;

// Why a new panic cannot unwind: every panic aborts, or this thread panicked in its hook.
enum class MustAbort : u8 { AlwaysAbort, PanicInHook };

// Counts a new panic. Returns the reason to abort, if any: AlwaysAbort when
// the flag is set (the local count is left alone), PanicInHook when this
// thread is already inside the hook; None otherwise (the local count went up
// and the in-hook flag is now `run_panic_hook`).
KTL_API Option<MustAbort> increase(bool run_panic_hook);
// Uncounts a panic that was caught; clears the in-hook flag.
KTL_API void decrease();
KTL_API void finished_panic_hook();
// The local count.
KTL_API usize get_count();
// Whether this thread's count is 0 (count_is_zero's out-of-line half).
KTL_API KTL_COLD bool is_zero_slow_path();
// True when this thread is not panicking.
inline bool count_is_zero() {
  if ((GLOBAL_PANIC_COUNT.load(ktl::MemoryOrder::relaxed) & ~ALWAYS_ABORT_FLAG) == 0)
    return true;
  return is_zero_slow_path();
}
// Makes every later panic abort; never undone.
KTL_API void always_abort();

}  // namespace panic_count

// True when the calling thread is panicking (unwinding).
inline bool panicking() { return !panic_count::count_is_zero(); }

}  // namespace ktl::panicking
