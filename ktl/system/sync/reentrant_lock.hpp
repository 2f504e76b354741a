// ktl::sync::ReentrantLock<T>: a lock the owning thread may take again.
// The value is shared (const) access only; put a cell inside to mutate.
//
//   constinit ktl::sync::ReentrantLock<ktl::RefCell<int>> L;
//   auto a = L.lock();
//   auto b = L.lock();                   // same thread: no deadlock
//   *b->borrow_mut() += 1;
#pragma once
#include "ktl/foundation/internal/atomic.hpp"
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/system/sync/poison.hpp"
#include "ktl/system/internal/sync/mutex/futex.hpp"
#include "ktl/system/thread/current.hpp"

namespace ktl::sync {

template <class T>
class ReentrantLock;

// One hold of a ReentrantLock; the last drop releases the lock.
template <class T>
class ReentrantLockGuard {
 public:
  // Takes over `o`'s hold; `o` then releases nothing.
  ReentrantLockGuard(ReentrantLockGuard&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
  ReentrantLockGuard(const ReentrantLockGuard&) = delete;
  ReentrantLockGuard& operator=(const ReentrantLockGuard&) = delete;
  // Releases the held lock, then takes over `o`'s.
  ReentrantLockGuard& operator=(ReentrantLockGuard&& o) noexcept {
    if (this != &o) {
      this->~ReentrantLockGuard();
      ::new (static_cast<void*>(this)) ReentrantLockGuard(std::move(o));
    }
    return *this;
  }
  ~ReentrantLockGuard() {
    if (lock_) lock_->unlock_one();
  }
  // Shared access only: the same thread may hold another guard to the same
  // value, so a mutable reference could alias (use a RefCell or Cell for T).
  const T& operator*() const { return lock_->data_; }
  const T* operator->() const { return &lock_->data_; }

 private:
  friend class ReentrantLock<T>;
  explicit ReentrantLockGuard(ReentrantLock<T>* l) : lock_(l) {}
  ReentrantLock<T>* lock_;
};

// A lock the holding thread may take again; guards give shared access only.
template <class T>
class ReentrantLock {
 public:
  // A lock holding `value`; constexpr, so a constinit global needs no start-up code.
  constexpr explicit ReentrantLock(T value) : data_(std::move(value)) {}
  constexpr ReentrantLock() requires std::is_default_constructible_v<T> : data_() {}
  ReentrantLock(const ReentrantLock&) = delete;
  ReentrantLock& operator=(const ReentrantLock&) = delete;

  // Blocks unless this thread already holds it. Panics with "lock count
  // overflow in reentrant mutex" past 2^32 - 1 nested holds.
  ReentrantLockGuard<T> lock(Location loc = Location::caller()) {
    u64 me = thread::current_id().as_u64();
    // Only the holder writes `owner`, so reading our own id here means we hold it.
    if (owner_.load(ktl::MemoryOrder::relaxed) == me) {
      if (lock_count_ == ~u32{0}) panicking::panic("lock count overflow in reentrant mutex", loc);
      ++lock_count_;
    } else {
      mutex_.lock();
      owner_.store(me, ktl::MemoryOrder::relaxed);
      lock_count_ = 1;
    }
    return ReentrantLockGuard<T>(this);
  }
  // As lock, without blocking; None when another thread holds it (or the
  // count would overflow).
  Option<ReentrantLockGuard<T>> try_lock() {
    u64 me = thread::current_id().as_u64();
    if (owner_.load(ktl::MemoryOrder::relaxed) == me) {
      if (lock_count_ == ~u32{0}) return None;
      ++lock_count_;
      return ReentrantLockGuard<T>(this);
    }
    if (!mutex_.try_lock()) return None;
    owner_.store(me, ktl::MemoryOrder::relaxed);
    lock_count_ = 1;
    return ReentrantLockGuard<T>(this);
  }
  // A pointer to the value (exclusive access to the lock, no locking).
  T* get_mut() { return &data_; }
  // The value (consumes the lock, no locking).
  T into_inner() && { return std::move(data_); }
  T into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

 private:
  friend class ReentrantLockGuard<T>;
  void unlock_one() {
    if (--lock_count_ == 0) {
      owner_.store(0, ktl::MemoryOrder::relaxed);
      mutex_.unlock();
    }
  }
  ktl::Atomic<u64> owner_{0};
  sys::sync::Mutex mutex_;
  u32 lock_count_ = 0;
  T data_;
};

}  // namespace ktl::sync

namespace ktl::fmt {
template <class T>
  requires Implements<Debug, T>
struct Debug<sync::ReentrantLock<T>> {
  static Result fmt(const sync::ReentrantLock<T>& l, Formatter& f) {
    DebugStruct d = f.debug_struct("ReentrantLock");
    auto g = const_cast<sync::ReentrantLock<T>&>(l).try_lock();
    if (g.is_some()) d.field("data", *g.unwrap_unchecked());
    else d.field("data", sync::detail::LockedPlaceholder{});
    return d.finish_non_exhaustive();
  }
};
template <class T>
struct Debug<sync::ReentrantLockGuard<T>> {
  static Result fmt(const sync::ReentrantLockGuard<T>& g, Formatter& f) {
    return debug_guarded(*g, "ReentrantLockGuard", f);
  }
};
}  // namespace ktl::fmt
