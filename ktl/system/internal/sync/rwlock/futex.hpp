// The bare futex reader-writer lock: two 32-bit words, no data, no
// poisoning. Writers are preferred: while a writer waits, new readers queue.
//
//   constinit ktl::sys::sync::RwLock l;
//   l.read();  ...  l.read_unlock();
//   l.write(); ...  l.downgrade(); ... l.read_unlock();
#pragma once
#include "ktl/foundation/internal/atomic.hpp"

#include "ktl/system/internal/pal/unix/futex.hpp"
#include "ktl/system/internal/sync/lock_ops.hpp"

namespace ktl::sys::sync {

class KTL_API RwLock {
 public:
  // Layout of `state`: bits 0-29 the reader count or WRITE_LOCKED, bit 30
  // readers waiting, bit 31 writers waiting.
  static constexpr u32 READ_LOCKED = 1;
  static constexpr u32 MASK = (1u << 30) - 1;
  static constexpr u32 WRITE_LOCKED = MASK;
  static constexpr u32 DOWNGRADE = READ_LOCKED - WRITE_LOCKED;  // wraps: 0xC000_0002
  static constexpr u32 MAX_READERS = MASK - 1;
  static constexpr u32 READERS_WAITING = 1u << 30;
  static constexpr u32 WRITERS_WAITING = 1u << 31;

  static constexpr bool is_unlocked(u32 s) { return (s & MASK) == 0; }
  static constexpr bool is_write_locked(u32 s) { return (s & MASK) == WRITE_LOCKED; }
  static constexpr bool has_readers_waiting(u32 s) { return (s & READERS_WAITING) != 0; }
  static constexpr bool has_writers_waiting(u32 s) { return (s & WRITERS_WAITING) != 0; }
  static constexpr bool has_reached_max_readers(u32 s) { return (s & MASK) == MAX_READERS; }
  // Below the reader limit and nobody waiting.
  static constexpr bool is_read_lockable(u32 s) {
    return (s & MASK) < MAX_READERS && !has_readers_waiting(s) && !has_writers_waiting(s);
  }
  // After a wake-up readers may join although a writer waits (a downgrade
  // woke them), but never a write-locked or an unlocked lock.
  static constexpr bool is_read_lockable_after_wakeup(u32 s) {
    return (s & MASK) < MAX_READERS && !has_readers_waiting(s) && !is_write_locked(s) &&
           !is_unlocked(s);
  }

  constexpr RwLock() : state(0), writer_notify(0) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  bool try_read() {
    u32 s = state.load(ktl::MemoryOrder::relaxed);
    while (is_read_lockable(s)) {
      if (state.compare_exchange_weak(s, s + READ_LOCKED, ktl::MemoryOrder::acquire,
                                      ktl::MemoryOrder::relaxed))
        return true;
    }
    return false;
  }
  // Panics with "too many active read locks on RwLock" past MAX_READERS.
  void read() {
    u32 s = state.load(ktl::MemoryOrder::relaxed);
    if (!is_read_lockable(s) ||
        !state.compare_exchange_weak(s, s + READ_LOCKED, ktl::MemoryOrder::acquire,
                                     ktl::MemoryOrder::relaxed)) [[unlikely]]
      ::ktl::sync::detail::lock_op(::ktl::sync::detail::LockOp::RwLockRead, this);
  }
  void read_unlock() {
    u32 s = state.fetch_sub(READ_LOCKED, ktl::MemoryOrder::release) - READ_LOCKED;
    // The last reader wakes a waiting writer; readers-only waiting needs no call.
    if ((s & ~READERS_WAITING) == WRITERS_WAITING) [[unlikely]]
      ::ktl::sync::detail::lock_op(::ktl::sync::detail::LockOp::RwLockWake, this, s);
  }
  bool try_write() {
    u32 s = state.load(ktl::MemoryOrder::relaxed);
    while (is_unlocked(s)) {
      if (state.compare_exchange_weak(s, s + WRITE_LOCKED, ktl::MemoryOrder::acquire,
                                      ktl::MemoryOrder::relaxed))
        return true;
    }
    return false;
  }
  void write() {
    u32 expected = 0;
    if (!state.compare_exchange_weak(expected, WRITE_LOCKED, ktl::MemoryOrder::acquire,
                                     ktl::MemoryOrder::relaxed)) [[unlikely]]
      ::ktl::sync::detail::lock_op(::ktl::sync::detail::LockOp::RwLockWrite, this);
  }
  void write_unlock() {
    u32 s = state.fetch_add(0u - WRITE_LOCKED, ktl::MemoryOrder::release) - WRITE_LOCKED;
    if (s >= READERS_WAITING) [[unlikely]]
      ::ktl::sync::detail::lock_op(::ktl::sync::detail::LockOp::RwLockWake, this, s);
  }
  // The write lock becomes one read lock; waiting readers are woken.
  void downgrade() { ::ktl::sync::detail::lock_op(::ktl::sync::detail::LockOp::RwLockDowngrade, this); }

  // The out-of-line halves, reached through sync::detail::lock_op.
  void downgrade_body();
  KTL_COLD void read_contended();
  KTL_COLD void write_contended();
  // `s` is the state an unlock just produced (unlocked, waiting bits set).
  KTL_COLD void wake_writer_or_readers(u32 s);

  pal::unix::Futex state;
  pal::unix::Futex writer_notify;

 private:
  bool wake_writer();
  u32 spin_read();
  u32 spin_write();
};

}  // namespace ktl::sys::sync
