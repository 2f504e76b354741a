#include "ktl/system/panicking/count.hpp"
#include <atomic>

namespace ktl::panicking::panic_count {

constinit Atomic<usize> GLOBAL_PANIC_COUNT{0};
thread_local constinit LocalPanicCount LOCAL_PANIC_COUNT{0, false};

Option<MustAbort> increase(bool run_panic_hook) {
  usize prev = GLOBAL_PANIC_COUNT.fetch_add(1, std::memory_order_relaxed);
  // fetch_add returned the old value, so this tests the flag as it stood before this panic.
  if (prev & ALWAYS_ABORT_FLAG) return MustAbort::AlwaysAbort;
  LocalPanicCount& local = LOCAL_PANIC_COUNT;
  if (local.in_panic_hook) return MustAbort::PanicInHook;
  local.count += 1;
  local.in_panic_hook = run_panic_hook;
  return None;
}

void decrease() {
  GLOBAL_PANIC_COUNT.fetch_sub(1, std::memory_order_relaxed);
  LocalPanicCount& local = LOCAL_PANIC_COUNT;
  local.count -= 1;
  local.in_panic_hook = false;
}

void finished_panic_hook() { LOCAL_PANIC_COUNT.in_panic_hook = false; }

usize get_count() { return LOCAL_PANIC_COUNT.count; }

bool is_zero_slow_path() { return LOCAL_PANIC_COUNT.count == 0; }

void always_abort() { GLOBAL_PANIC_COUNT.fetch_or(ALWAYS_ABORT_FLAG, std::memory_order_relaxed); }

}  // namespace ktl::panicking::panic_count
