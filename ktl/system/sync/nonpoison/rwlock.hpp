// ktl::sync::nonpoison::RwLock<T>: a reader-writer lock without poisoning.
//
//   constinit ktl::sync::nonpoison::RwLock<int> L(0);
//   { auto r = L.read(); use(*r); }
//   { auto w = L.write(); *w = 1; auto r = decltype(w)::downgrade(std::move(w)); }
#pragma once
#include <type_traits>
#include <utility>

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/system/sync/internal/guard.hpp"
#include "ktl/system/sync/internal/lock_value.hpp"
#include "ktl/system/sync/nonpoison/would_block.hpp"
#include "ktl/system/sync/poison.hpp"
#include "ktl/system/internal/sync/rwlock/futex.hpp"

namespace ktl::sync::nonpoison {

// Shared access. map/filter_map as for ktl::sync::RwLockReadGuard.
template <class T>
using RwLockReadGuard = ::ktl::sync::detail::Guard<T, ::ktl::sync::detail::Access::read, false, false>;
// A read guard narrowed to part of the value.
template <class U>
using MappedRwLockReadGuard = ::ktl::sync::detail::Guard<U, ::ktl::sync::detail::Access::read, false, true>;
// Exclusive access; downgrade(g) turns it into a RwLockReadGuard without
// letting a writer in.
template <class T>
using RwLockWriteGuard = ::ktl::sync::detail::Guard<T, ::ktl::sync::detail::Access::write, false, false>;
// A write guard narrowed to part of the value.
template <class U>
using MappedRwLockWriteGuard = ::ktl::sync::detail::Guard<U, ::ktl::sync::detail::Access::write, false, true>;

// A reader-writer lock around a T that a panic does not poison.
template <class T>
class RwLock {
 public:
  // A lock holding `value`; constexpr, so a constinit global needs no start-up code.
  constexpr explicit RwLock(T value) : data_(std::move(value)) {}
  constexpr RwLock() requires std::is_default_constructible_v<T> : data_() {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  // Blocks until shared access is granted; readers share it, but a new
  // reader waits behind a waiting writer, so a second read on one thread
  // may deadlock. Panics with "too many active read locks on RwLock" past
  // about 2^30 readers.
  RwLockReadGuard<T> read() {
    inner_.read();
    return read_guard();
  }
  // The read guard, or WouldBlock when a writer holds the lock or waits for it
  // (or at the reader limit).
  TryLockResult<RwLockReadGuard<T>> try_read() {
    if (!inner_.try_read()) return Err(WouldBlock{});
    return Ok(read_guard());
  }
  // Blocks until exclusive access is granted; a write while this thread
  // holds any guard of the lock deadlocks.
  RwLockWriteGuard<T> write() {
    inner_.write();
    return write_guard();
  }
  // The write guard, or WouldBlock when any guard is held.
  TryLockResult<RwLockWriteGuard<T>> try_write() {
    if (!inner_.try_write()) return Err(WouldBlock{});
    return Ok(write_guard());
  }
  // The value (consumes the lock, no locking).
  T into_inner() && { return std::move(data_); }
  T into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // A pointer to the value (exclusive access to the lock, no locking).
  T* get_mut() { return &data_; }
  // A copy of the value, taken under a read guard.
  T get_cloned() requires std::is_copy_constructible_v<T> { return T(*read()); }
  // Stores `value` under the write lock (the old value is destroyed after unlocking).
  void set(T value) { (void)replace(std::move(value)); }
  // Swaps `value` in under the write lock and returns the old value.
  T replace(T value) { return ::ktl::sync::detail::swap_in(*write(), std::move(value)); }

 private:
  RwLockReadGuard<T> read_guard() {
    return ::ktl::sync::detail::GuardAccess::make<RwLockReadGuard<T>>(&data_, &inner_);
  }
  RwLockWriteGuard<T> write_guard() {
    return ::ktl::sync::detail::GuardAccess::make<RwLockWriteGuard<T>>(&data_, &inner_);
  }
  sys::sync::RwLock inner_;
  mutable T data_;
};

}  // namespace ktl::sync::nonpoison

namespace ktl::fmt {
template <class T>
  requires Implements<Debug, T>
struct Debug<sync::nonpoison::RwLock<T>> {
  static Result fmt(const sync::nonpoison::RwLock<T>& l, Formatter& f) {
    return sync::detail::debug_lock("RwLock", const_cast<sync::nonpoison::RwLock<T>&>(l).try_read(),
                                      l, f);
  }
};
}  // namespace ktl::fmt
