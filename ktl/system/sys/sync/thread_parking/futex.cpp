#include "ktl/system/internal/sync/thread_parking/futex.hpp"
#include <atomic>

namespace ktl::sys::sync {

void Parker::park_slow() {
  for (;;) {
    pal::unix::futex_wait(&state_, static_cast<u32>(PARKED));
    u32 expected = static_cast<u32>(NOTIFIED);
    if (state_.compare_exchange_strong(expected, static_cast<u32>(EMPTY), std::memory_order_acquire,
                                       std::memory_order_relaxed))
      return;
    // A spurious wake-up: still PARKED, sleep again.
  }
}

void Parker::park_timeout_slow(time::Duration timeout) {
  pal::unix::futex_wait(&state_, static_cast<u32>(PARKED), Option<time::Duration>(timeout));
  // Whatever woke us, a token that arrived is consumed here.
  state_.exchange(static_cast<u32>(EMPTY), std::memory_order_acquire);
}

}  // namespace ktl::sys::sync
