#include "ktl/system/internal/sync/mutex/futex.hpp"
#include <atomic>

#include <sys/single_threaded.h>

namespace ktl::sync::detail {

// An address constant: set before any code runs, so locks taken during
// static initialisation read it too.
constinit const char* const ONLY_THREAD_FLAG = &__libc_single_threaded;

}  // namespace ktl::sync::detail

namespace ktl::sys::sync {

namespace {
constexpr int SPIN_LIMIT = 100;
}

// Spins while the lock is held without sleepers; returns the last value seen.
u32 Mutex::spin() {
  int spins = SPIN_LIMIT;
  for (;;) {
    u32 state = futex.load(std::memory_order_relaxed);
    // 0: free now; 2: others already sleep, so spinning is pointless.
    if (state != LOCKED || spins == 0) return state;
    __builtin_ia32_pause();
    --spins;
  }
}

void Mutex::lock_contended() {
  u32 state = spin();
  if (state == UNLOCKED) {
    if (futex.compare_exchange_strong(state, LOCKED, std::memory_order_acquire,
                                      std::memory_order_relaxed))
      return;
  }
  for (;;) {
    // Marking the word contended may cause one needless wake later, but we
    // cannot know whether other sleepers remain.
    if (state != CONTENDED && futex.exchange(CONTENDED, std::memory_order_acquire) == UNLOCKED)
      return;
    pal::unix::futex_wait(&futex, CONTENDED);
    state = spin();
  }
}

void Mutex::wake() { pal::unix::futex_wake(&futex); }

}  // namespace ktl::sys::sync
