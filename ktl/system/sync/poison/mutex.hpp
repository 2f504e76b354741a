// ktl::sync::Mutex<T>: a mutual-exclusion lock that owns its value and
// records poisoning. Constant-initialisable, no destructor work.
//
//   constinit ktl::sync::Mutex<int> COUNT(0);
//   {
//     auto g = COUNT.lock().unwrap();    // MutexGuard<int>
//     *g += 1;
//   }                                    // unlocked here
//   int v = COUNT.get_cloned().unwrap();
#pragma once
#include <type_traits>
#include <utility>

#include "ktl/system/sync/internal/guard.hpp"
#include "ktl/system/sync/internal/lock_value.hpp"
#include "ktl/system/sync/poison.hpp"
#include "ktl/system/internal/sync/mutex/futex.hpp"

namespace ktl::sync {

// Proof that the lock is held; dropping it unlocks (and poisons the lock if
// this thread started panicking while holding it). map(g, f) narrows it to
// the part `f(T&)` returns (a reference); filter_map(g, f), with `f`
// returning Option<V&>, gives the guard back on None.
template <class T>
using MutexGuard = detail::Guard<T, detail::Access::lock, true, false>;
// A MutexGuard narrowed to part of the value; unlocks like its guard.
template <class U>
using MappedMutexGuard = detail::Guard<U, detail::Access::lock, true, true>;

// A mutual-exclusion lock around a T; a panic while it is held poisons it (lock() then gives
// Err with the guard).
template <class T>
class Mutex {
 public:
  // A lock holding `value`; constexpr, so a constinit global needs no start-up code.
  constexpr explicit Mutex(T value) : data_(std::move(value)) {}
  constexpr Mutex() requires std::is_default_constructible_v<T> : data_() {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Blocks until held. Err (with the guard inside) when poisoned.
  // The lock is shared by its users, so it is taken through a const
  // reference (an Arc gives only those).
  LockResult<MutexGuard<T>> lock() const {
    inner_.lock();
    return held();
  }
  // WouldBlock when held elsewhere (whatever the flag), else like lock.
  TryLockResult<MutexGuard<T>> try_lock() const {
    if (!inner_.try_lock()) return Err(TryLockError<MutexGuard<T>>::would_block());
    return detail::try_acquired(held());
  }
  // Whether a holder panicked; clear_poison unpoisons the lock.
  bool is_poisoned() const { return poison_.get(); }
  void clear_poison() { poison_.clear(); }
  // The value (exclusive access, no locking); Err holds it when poisoned.
  LockResult<T> into_inner() && { return poison::map_result(poison_.get(), std::move(data_)); }
  LockResult<T> into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // A pointer to the value (exclusive access, no locking).
  LockResult<T*> get_mut() { return poison::map_result(poison_.get(), &data_); }

  // A copy of the value, taken under the lock.
  Result<T, PoisonError<void>> get_cloned() requires std::is_copy_constructible_v<T> {
    return detail::cloned<T>(lock());
  }
  // Stores `value` under the lock; a poisoned lock keeps its value and the
  // offered one comes back in the error.
  Result<void, PoisonError<T>> set(T value) { return detail::stored(replace(std::move(value))); }
  // Swaps `value` in under the lock and returns the old value; on a
  // poisoned lock nothing is stored and the error holds `value`.
  LockResult<T> replace(T value) { return detail::replaced(lock(), std::move(value)); }

 private:
  LockResult<MutexGuard<T>> held() const {
    return detail::acquired<MutexGuard<T>>(&data_, &inner_, &poison_);
  }
  mutable sys::sync::Mutex inner_;
  mutable poison::Flag poison_;
  mutable T data_;
};

}  // namespace ktl::sync

namespace ktl::fmt {
template <class T>
  requires Implements<Debug, T>
struct Debug<sync::Mutex<T>> {
  static Result fmt(const sync::Mutex<T>& m, Formatter& f) {
    return sync::detail::debug_lock("Mutex", m.try_lock(), m, f);
  }
};
}  // namespace ktl::fmt
