// The bare futex mutex: one 32-bit word, no data, no poisoning. The layer
// under every other lock of the library.
//
//   constinit ktl::sys::sync::Mutex m;   // all-zero: unlocked
//   m.lock();  ...  m.unlock();
#pragma once
#include "ktl/foundation/internal/atomic.hpp"

#include "ktl/system/internal/pal/unix/futex.hpp"
#include "ktl/system/internal/sync/lock_ops.hpp"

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
    return futex.compare_exchange_strong(expected, LOCKED, ktl::MemoryOrder::acquire,
                                         ktl::MemoryOrder::relaxed);
  }
  // Blocks until the lock is held by the caller. Not re-entrant.
  void lock() {
    if (only_thread()) {
      if (futex.load(ktl::MemoryOrder::relaxed) == UNLOCKED) [[likely]] {
        futex.store(LOCKED, ktl::MemoryOrder::relaxed);
        ktl::atomic_signal_fence(ktl::MemoryOrder::acquire);
        return;
      }
    } else {
      u32 expected = UNLOCKED;
      if (futex.compare_exchange_strong(expected, LOCKED, ktl::MemoryOrder::acquire,
                                        ktl::MemoryOrder::relaxed)) [[likely]]
        return;
    }
    ::ktl::sync::detail::lock_op(::ktl::sync::detail::LockOp::MutexLock, this);
  }
  // Releases the lock; wakes one sleeper only when the word says one may exist.
  void unlock() {
    u32 was;
    if (only_thread()) {
      ktl::atomic_signal_fence(ktl::MemoryOrder::release);
      was = futex.load(ktl::MemoryOrder::relaxed);
      futex.store(UNLOCKED, ktl::MemoryOrder::relaxed);
    } else {
      was = futex.exchange(UNLOCKED, ktl::MemoryOrder::release);
    }
    if (was == CONTENDED) [[unlikely]]
      ::ktl::sync::detail::lock_op(::ktl::sync::detail::LockOp::MutexWake, this);
  }

  // The slow paths, reached through sync::detail::lock_op.
  KTL_COLD void lock_contended();
  KTL_COLD void wake();

  pal::unix::Futex futex;

 private:
  // While the C library reports a single thread, no other thread can touch
  // the word, so plain loads and stores do what the atomic read-modify-write
  // instructions would, without the bus lock. The C library clears the flag
  // before the first new thread starts, and that start is ordered after
  // every plain store made here; should it ever report one thread again,
  // the others have ended and been joined, which orders their writes before
  // ours. A thread made by a raw clone without the C library is not seen
  // (C stdio and pthread locks rely on the same flag).
  static bool only_thread() { return *::ktl::sync::detail::ONLY_THREAD_FLAG != 0; }
  u32 spin();
};

}  // namespace ktl::sys::sync
