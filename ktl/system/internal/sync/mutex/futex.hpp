// The bare futex mutex: one 32-bit word, no data, no poisoning. The layer
// under every other lock of the library.
//
//   constinit ktl::sys::sync::Mutex m;   // all-zero: unlocked
//   m.lock();  ...  m.unlock();
#pragma once
#include <atomic>

#include "ktl/system/internal/pal/unix/futex.hpp"

namespace ktl::sys::sync {

class KTL_API Mutex {
 public:
  static constexpr u32 UNLOCKED = 0;
  static constexpr u32 LOCKED = 1;     // held, nobody known to sleep
  static constexpr u32 CONTENDED = 2;  // held, sleepers may exist

  constexpr Mutex() : futex(UNLOCKED) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Takes the lock without blocking; true on success.
  bool try_lock() {
    u32 expected = UNLOCKED;
    return futex.compare_exchange_strong(expected, LOCKED, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  }
  // Blocks until the lock is held by the caller. Not re-entrant.
  void lock() {
    u32 expected = UNLOCKED;
    if (!futex.compare_exchange_strong(expected, LOCKED, std::memory_order_acquire,
                                       std::memory_order_relaxed)) [[unlikely]]
      lock_contended();
  }
  // Releases the lock; wakes one sleeper only when the word says one may exist.
  void unlock() {
    if (futex.exchange(UNLOCKED, std::memory_order_release) == CONTENDED) [[unlikely]]
      wake();
  }

  KTL_COLD void lock_contended();
  KTL_COLD void wake();

  pal::unix::Futex futex;

 private:
  u32 spin();
};

}  // namespace ktl::sys::sync
