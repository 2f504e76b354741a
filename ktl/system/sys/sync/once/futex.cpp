#include "ktl/system/internal/sync/once/futex.hpp"
#include <atomic>

#include "ktl/foundation/str/str.hpp"

namespace ktl::sys::sync {

namespace {
[[noreturn]] KTL_COLD void panic_poisoned(Location loc) {
  panicking::panic("Once instance has previously been poisoned", loc);
}
}  // namespace

void Once::call_body(bool ignore_poisoning, InitFn f, void* ctx, Location loc) {
  u32 word = state_and_queued.load(std::memory_order_acquire);
  for (;;) {
    u32 state = word & STATE_MASK;
    u32 queued = word & QUEUED;
    if (state == COMPLETE) return;
    if (state == POISONED && !ignore_poisoning) panic_poisoned(loc);
    if (state == INCOMPLETE || state == POISONED) {
      if (!state_and_queued.compare_exchange_strong(word, RUNNING | queued,
                                                    std::memory_order_acquire,
                                                    std::memory_order_acquire))
        continue;
      CompletionGuard guard(state_and_queued);
      OnceState st{state == POISONED, COMPLETE};
      f(ctx, st);
      guard.set_state_on_drop_to = st.set_state_to;
      return;
    }
    // RUNNING: queue up and sleep until the runner publishes.
    if (!queued) {
      if (!state_and_queued.compare_exchange_strong(word, word | QUEUED,
                                                    std::memory_order_acquire,
                                                    std::memory_order_acquire))
        continue;
    }
    pal::unix::futex_wait(&state_and_queued, word | QUEUED);
    word = state_and_queued.load(std::memory_order_acquire);
  }
}

void Once::wait_body(bool ignore_poisoning, Location loc) {
  u32 word = state_and_queued.load(std::memory_order_acquire);
  for (;;) {
    u32 state = word & STATE_MASK;
    if (state == COMPLETE) return;
    if (state == POISONED && !ignore_poisoning) panic_poisoned(loc);
    if (!(word & QUEUED)) {
      if (!state_and_queued.compare_exchange_strong(word, word | QUEUED,
                                                    std::memory_order_acquire,
                                                    std::memory_order_acquire))
        continue;
    }
    pal::unix::futex_wait(&state_and_queued, word | QUEUED);
    word = state_and_queued.load(std::memory_order_acquire);
  }
}

}  // namespace ktl::sys::sync
