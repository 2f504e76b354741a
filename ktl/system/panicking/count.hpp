// The panic counts: a process-wide count with the always-abort bit and a
// per-thread count with the in-hook flag.
//
//   if (!ktl::panicking::panic_count::count_is_zero()) { /* this thread panics */ }
//
// The global count is the sum of every thread's local count, so a thread
// that reads it as 0 knows its own count is 0 without touching its
// thread-local: asking "am I panicking?" costs one relaxed load while no
// thread anywhere is panicking.
#pragma once
#include <atomic>

#include "ktl/foundation/prim.hpp"

namespace ktl::panicking::panic_count {

// Bit 63 of the global count: set by always_abort, never cleared.
inline constexpr usize ALWAYS_ABORT_FLAG = usize(1) << 63;

// Bits 0-62: the sum of all local counts; bit 63: ALWAYS_ABORT_FLAG.
KTL_API extern std::atomic<usize> GLOBAL_PANIC_COUNT;

struct LocalPanicCount {
  usize count = 0;
  bool in_panic_hook = false;
};
// This thread's count and in-hook flag.
KTL_API LocalPanicCount& local_panic_count();

// Why a new panic must abort instead of running the hook.
enum class MustAbort : u8 { None, AlwaysAbort, PanicInHook };

// Counts a new panic on this thread. Reports AlwaysAbort once always_abort
// was called (the local count is then left alone), PanicInHook when this
// thread is already running a panic hook; otherwise raises the local count,
// sets the in-hook flag to `run_panic_hook` and reports None.
KTL_API MustAbort increase(bool run_panic_hook);
// A caught panic: lowers both counts and clears the in-hook flag.
KTL_API void decrease();
// The hook returned: clears the in-hook flag.
KTL_API void finished_panic_hook();
// This thread's count.
KTL_API usize get_count();
// True when this thread is not panicking; one relaxed load in the common case.
inline bool count_is_zero();
KTL_API KTL_COLD bool is_zero_slow_path();
// Makes every later panic of the process abort.
KTL_API void always_abort();

inline bool count_is_zero() {
  if ((GLOBAL_PANIC_COUNT.load(std::memory_order_relaxed) & ~ALWAYS_ABORT_FLAG) == 0) [[likely]]
    return true;
  return is_zero_slow_path();
}

}  // namespace ktl::panicking::panic_count
