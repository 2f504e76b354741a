// ktl::sync::nonpoison::Mutex<T>: a mutual-exclusion lock without poisoning.
//
//   constinit ktl::sync::nonpoison::Mutex<int> M(0);
//   { auto g = M.lock(); *g += 1; }
#pragma once
#include <type_traits>
#include <utility>

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/system/sync/internal/guard.hpp"
#include "ktl/system/sync/internal/lock_value.hpp"
#include "ktl/system/sync/nonpoison/would_block.hpp"
#include "ktl/system/sync/poison.hpp"
#include "ktl/system/internal/sync/mutex/futex.hpp"

namespace ktl::sync::nonpoison {

// Proof that the lock is held; dropping it unlocks. map/filter_map as for
// ktl::sync::MutexGuard.
template <class T>
using MutexGuard = ::ktl::sync::detail::Guard<T, ::ktl::sync::detail::Access::lock, false, false>;
// A MutexGuard narrowed to part of the value.
template <class U>
using MappedMutexGuard = ::ktl::sync::detail::Guard<U, ::ktl::sync::detail::Access::lock, false, true>;

// A mutual-exclusion lock around a T that a panic does not poison.
template <class T>
class Mutex {
 public:
  // A lock holding `value`; constexpr, so a constinit global needs no start-up code.
  constexpr explicit Mutex(T value) : data_(std::move(value)) {}
  constexpr Mutex() requires std::is_default_constructible_v<T> : data_() {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Blocks until held; locking again on the same thread deadlocks.
  MutexGuard<T> lock() {
    inner_.lock();
    return held();
  }
  // The guard, or WouldBlock when the lock is held (by any thread).
  TryLockResult<MutexGuard<T>> try_lock() {
    if (!inner_.try_lock()) return Err(WouldBlock{});
    return Ok(held());
  }
  // The value (consumes the lock, no locking).
  T into_inner() && { return std::move(data_); }
  T into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // A pointer to the value (exclusive access to the lock, no locking).
  T* get_mut() { return &data_; }
  // A copy of the value, taken under the lock.
  T get_cloned() requires std::is_copy_constructible_v<T> { return T(*lock()); }
  // Stores `value` under the lock (the old value is destroyed after unlocking).
  void set(T value) { (void)replace(std::move(value)); }
  // Swaps `value` in under the lock and returns the old value.
  T replace(T value) { return ::ktl::sync::detail::swap_in(*lock(), std::move(value)); }

 private:
  // Precondition: the caller has just acquired `inner_`; the guard takes over the duty to unlock
  // it.
  MutexGuard<T> held() { return ::ktl::sync::detail::GuardAccess::make<MutexGuard<T>>(&data_, &inner_); }
  sys::sync::Mutex inner_;
  mutable T data_;
};

}  // namespace ktl::sync::nonpoison

namespace ktl::fmt {
template <class T>
  requires Implements<Debug, T>
struct Debug<sync::nonpoison::Mutex<T>> {
  static Result fmt(const sync::nonpoison::Mutex<T>& m, Formatter& f) {
    // try_lock keeps printing from blocking on a held mutex. Its result lives until debug_lock
    // returns, so the value is printed under the lock.
    return sync::detail::debug_lock("Mutex", const_cast<sync::nonpoison::Mutex<T>&>(m).try_lock(),
                                      m, f);
  }
};
}  // namespace ktl::fmt
