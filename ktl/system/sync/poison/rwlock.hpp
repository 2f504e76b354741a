// ktl::sync::RwLock<T>: a reader-writer lock that owns its value. Writers
// poison it when they panic; readers never do. Writers are preferred.
//
//   constinit ktl::sync::RwLock<int> CONFIG(1);
//   { auto r = CONFIG.read().unwrap(); use(*r); }
//   { auto w = CONFIG.write().unwrap(); *w = 2;
//     auto r = ktl::sync::RwLockWriteGuard<int>::downgrade(std::move(w)); }
#pragma once
#include <type_traits>
#include <utility>

#include "ktl/system/sync/internal/guard.hpp"
#include "ktl/system/sync/internal/lock_value.hpp"
#include "ktl/system/sync/poison.hpp"
#include "ktl/system/internal/sync/rwlock/futex.hpp"

namespace ktl::sync {

// Shared access; carries no poison record. map/filter_map as for
// MutexGuard, with `f` taking `const T&`.
template <class T>
using RwLockReadGuard = detail::Guard<T, detail::Access::read, true, false>;
// A read guard narrowed to part of the value.
template <class U>
using MappedRwLockReadGuard = detail::Guard<U, detail::Access::read, true, true>;
// Exclusive access; poisons the lock when dropped during a new panic.
// downgrade(g) turns it into a RwLockReadGuard without letting a writer in.
template <class T>
using RwLockWriteGuard = detail::Guard<T, detail::Access::write, true, false>;
// A write guard narrowed to part of the value.
template <class U>
using MappedRwLockWriteGuard = detail::Guard<U, detail::Access::write, true, true>;

// A reader-writer lock around a T; a panic while writing poisons it.
template <class T>
class RwLock {
 public:
  // A lock holding `value`; constexpr, so a constinit global needs no start-up code.
  constexpr explicit RwLock(T value) : data_(std::move(value)) {}
  constexpr RwLock() requires std::is_default_constructible_v<T> : data_() {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  // Shared access; blocks while a writer holds or waits. Err (guard inside)
  // when poisoned. Panics with "too many active read locks on RwLock".
  LockResult<RwLockReadGuard<T>> read() {
    inner_.read();
    return read_guard();
  }
  // WouldBlock when a writer holds the lock or waits for it (whatever the flag), else like read.
  TryLockResult<RwLockReadGuard<T>> try_read() {
    if (!inner_.try_read()) return Err(TryLockError<RwLockReadGuard<T>>::would_block());
    return detail::try_acquired(read_guard());
  }
  // Exclusive access. Err (guard inside) when poisoned.
  LockResult<RwLockWriteGuard<T>> write() {
    inner_.write();
    return write_guard();
  }
  // WouldBlock when any guard is held (whatever the flag), else like write.
  TryLockResult<RwLockWriteGuard<T>> try_write() {
    if (!inner_.try_write()) return Err(TryLockError<RwLockWriteGuard<T>>::would_block());
    return detail::try_acquired(write_guard());
  }
  // Whether a writer panicked while holding the lock; clear_poison unpoisons it.
  bool is_poisoned() const { return poison_.get(); }
  void clear_poison() { poison_.clear(); }
  // The value (consumes the lock, no locking); Err holds it when poisoned.
  LockResult<T> into_inner() && { return poison::map_result(poison_.get(), std::move(data_)); }
  LockResult<T> into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // A pointer to the value (exclusive access, no locking); Err holds it when poisoned.
  LockResult<T*> get_mut() { return poison::map_result(poison_.get(), &data_); }

  // A copy of the value, taken under a read lock.
  Result<T, PoisonError<void>> get_cloned() requires std::is_copy_constructible_v<T> {
    return detail::cloned<T>(read());
  }
  // Stores `value` under the write lock; poisoned: not stored, returned.
  Result<void, PoisonError<T>> set(T value) { return detail::stored(replace(std::move(value))); }
  LockResult<T> replace(T value) { return detail::replaced(write(), std::move(value)); }

 private:
  LockResult<RwLockReadGuard<T>> read_guard() {
    return poison::map_result(poison_.get(),
                              detail::GuardAccess::make<RwLockReadGuard<T>>(&data_, &inner_));
  }
  LockResult<RwLockWriteGuard<T>> write_guard() {
    return detail::acquired<RwLockWriteGuard<T>>(&data_, &inner_, &poison_);
  }
  sys::sync::RwLock inner_;
  poison::Flag poison_;
  mutable T data_;
};

}  // namespace ktl::sync

namespace ktl::fmt {
template <class T>
  requires Implements<Debug, T>
struct Debug<sync::RwLock<T>> {
  static Result fmt(const sync::RwLock<T>& l, Formatter& f) {
    return sync::detail::debug_lock("RwLock", const_cast<sync::RwLock<T>&>(l).try_read(), l, f);
  }
};
}  // namespace ktl::fmt
