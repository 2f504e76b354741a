#include "ktl/system/internal/sync/rwlock/futex.hpp"
#include <atomic>

#include "ktl/foundation/str/str.hpp"

namespace ktl::sys::sync {

namespace {
constexpr int SPIN_LIMIT = 100;
}

void RwLock::downgrade_body() {
  u32 prev = state.fetch_add(DOWNGRADE, std::memory_order_release);
#ifndef NDEBUG
  if (!is_write_locked(prev)) panicking::panic("RwLock must be write locked to call `downgrade`");
#endif
  if (has_readers_waiting(prev)) {
    state.fetch_sub(READERS_WAITING, std::memory_order_relaxed);
    pal::unix::futex_wake_all(&state);
  }
}

// Spins while write-locked with nobody waiting.
u32 RwLock::spin_read() {
  int spins = SPIN_LIMIT;
  for (;;) {
    u32 s = state.load(std::memory_order_relaxed);
    if (s != WRITE_LOCKED || spins == 0) return s;
    __builtin_ia32_pause();
    --spins;
  }
}

// Spins while locked and no writer waits yet.
u32 RwLock::spin_write() {
  int spins = SPIN_LIMIT;
  for (;;) {
    u32 s = state.load(std::memory_order_relaxed);
    if (is_unlocked(s) || has_writers_waiting(s) || spins == 0) return s;
    __builtin_ia32_pause();
    --spins;
  }
}

void RwLock::read_contended() {
  u32 s = spin_read();
  bool has_slept = false;
  for (;;) {
    if (is_read_lockable(s) || (has_slept && is_read_lockable_after_wakeup(s))) {
      if (state.compare_exchange_weak(s, s + READ_LOCKED, std::memory_order_acquire,
                                      std::memory_order_relaxed))
        return;
      continue;
    }
    if (has_reached_max_readers(s)) panicking::panic("too many active read locks on RwLock");
    if (!has_readers_waiting(s)) {
      // Without the bit, write_unlock would see no waiter and skip the wake. A failed swap
      // refreshes `s`.
      if (!state.compare_exchange_strong(s, s | READERS_WAITING, std::memory_order_relaxed))
        continue;
    }
    pal::unix::futex_wait(&state, s | READERS_WAITING);
    has_slept = true;
    s = spin_read();
  }
}

void RwLock::write_contended() {
  u32 s = spin_write();
  u32 other_writers_waiting = 0;
  for (;;) {
    if (is_unlocked(s)) {
      if (state.compare_exchange_strong(s, s | WRITE_LOCKED | other_writers_waiting,
                                        std::memory_order_acquire, std::memory_order_relaxed))
        return;
      continue;
    }
    if (!has_writers_waiting(s)) {
      if (!state.compare_exchange_strong(s, s | WRITERS_WAITING, std::memory_order_relaxed))
        continue;
    }
    // Other writers may still sleep: keep the bit set when we take the lock.
    other_writers_waiting = WRITERS_WAITING;
    // Read the notify counter before re-checking the state, so a wake that
    // comes in between changes the counter and the sleep returns at once.
    u32 seq = writer_notify.load(std::memory_order_acquire);
    s = state.load(std::memory_order_relaxed);
    // With WRITERS_WAITING cleared by another thread, an unlock might wake nobody; go round and
    // set it again.
    if (is_unlocked(s) || !has_writers_waiting(s)) continue;
    pal::unix::futex_wait(&writer_notify, seq);
    s = spin_write();
  }
}

bool RwLock::wake_writer() {
  writer_notify.fetch_add(1, std::memory_order_release);
  return pal::unix::futex_wake(&writer_notify);
}

void RwLock::wake_writer_or_readers(u32 s) {
  if (!is_unlocked(s)) panicking::panic("assertion failed: is_unlocked(state)");
  if (s == WRITERS_WAITING) {
    // On failure `s` is fresh: a reader that queued meanwhile is handled below, and if the lock
    // was taken no case matches, leaving the wake to the new holder's unlock.
    if (state.compare_exchange_strong(s, 0, std::memory_order_relaxed)) {
      wake_writer();
      return;
    }
  }
  if (s == (READERS_WAITING | WRITERS_WAITING)) {
    // READERS_WAITING stays set, so the woken writer's own unlock will see the readers.
    if (!state.compare_exchange_strong(s, READERS_WAITING, std::memory_order_relaxed)) return;
    // No writer was asleep, so go on to the readers rather than leave them stranded.
    if (wake_writer()) return;
    s = READERS_WAITING;
  }
  if (s == READERS_WAITING) {
    if (state.compare_exchange_strong(s, 0, std::memory_order_relaxed))
      pal::unix::futex_wake_all(&state);
  }
}

}  // namespace ktl::sys::sync
