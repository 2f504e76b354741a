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
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/system/sync/poison.hpp"
#include "ktl/system/sys/sync/mutex/futex.hpp"

namespace ktl::sync {

template <class T>
class Mutex;
template <class T>
class MutexGuard;
class Condvar;

// A MutexGuard narrowed to part of the value; unlocks like its guard.
template <class U>
class MappedMutexGuard {
 public:
  MappedMutexGuard(MappedMutexGuard&& o) noexcept
      : data_(o.data_), inner_(o.inner_), flag_(o.flag_), poison_(o.poison_) {
    o.inner_ = nullptr;
  }
  MappedMutexGuard(const MappedMutexGuard&) = delete;
  MappedMutexGuard& operator=(const MappedMutexGuard&) = delete;
  // Releases the held lock, then takes over `o`'s.
  MappedMutexGuard& operator=(MappedMutexGuard&& o) noexcept {
    if (this != &o) {
      this->~MappedMutexGuard();
      ::new (static_cast<void*>(this)) MappedMutexGuard(std::move(o));
    }
    return *this;
  }
  ~MappedMutexGuard() {
    if (inner_) {
      flag_->done(poison_);
      inner_->unlock();
    }
  }
  U& operator*() const { return *data_; }
  U* operator->() const { return data_; }

  template <class F>
  static auto map(MappedMutexGuard&& g, F&& f) {
    using V = std::remove_reference_t<std::invoke_result_t<F, U&>>;
    V* p = &f(*g.data_);
    return MappedMutexGuard<V>(p, g.release(), g.flag_, g.poison_);
  }
  template <class F>
  static auto filter_map(MappedMutexGuard&& g, F&& f)
      -> Result<MappedMutexGuard<detail::FilterTarget<F, U&>>,
                MappedMutexGuard> {
    auto o = f(*g.data_);
    using V = typename detail::OptionRefTarget<decltype(o)>::type;
    if (o.is_none()) return Err(std::move(g));
    V* p = &o.unwrap_unchecked();
    return Ok(MappedMutexGuard<V>(p, g.release(), g.flag_, g.poison_));
  }

 private:
  template <class>
  friend class MutexGuard;
  template <class>
  friend class MappedMutexGuard;
  MappedMutexGuard(U* data, sys::sync::Mutex* inner, poison::Flag* flag, poison::Guard pg)
      : data_(data), inner_(inner), flag_(flag), poison_(pg) {}
  sys::sync::Mutex* release() {
    auto* i = inner_;
    inner_ = nullptr;
    return i;
  }
  U* data_;
  sys::sync::Mutex* inner_;
  poison::Flag* flag_;
  poison::Guard poison_;
};

// Proof that the lock is held; dropping it unlocks (and poisons the lock if
// this thread started panicking while holding it).
template <class T>
class MutexGuard {
 public:
  MutexGuard(MutexGuard&& o) noexcept : lock_(o.lock_), poison_(o.poison_) { o.lock_ = nullptr; }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  // Releases the held lock, then takes over `o`'s.
  MutexGuard& operator=(MutexGuard&& o) noexcept {
    if (this != &o) {
      this->~MutexGuard();
      ::new (static_cast<void*>(this)) MutexGuard(std::move(o));
    }
    return *this;
  }
  ~MutexGuard() {
    if (lock_) {
      lock_->poison_.done(poison_);
      lock_->inner_.unlock();
    }
  }
  T& operator*() const { return lock_->data_; }
  T* operator->() const { return &lock_->data_; }

  // Narrows the guard to the part of the value that `f(T&)` returns (a reference).
  template <class F>
  static auto map(MutexGuard&& g, F&& f) {
    using V = std::remove_reference_t<std::invoke_result_t<F, T&>>;
    V* p = &f(g.lock_->data_);
    Mutex<T>* l = g.release();
    return MappedMutexGuard<V>(p, &l->inner_, &l->poison_, g.poison_);
  }
  // As map, with `f(T&)` returning Option<V&>; None gives the guard back.
  template <class F>
  static auto filter_map(MutexGuard&& g, F&& f)
      -> Result<MappedMutexGuard<detail::FilterTarget<F, T&>>,
                MutexGuard> {
    auto o = f(g.lock_->data_);
    using V = typename detail::OptionRefTarget<decltype(o)>::type;
    if (o.is_none()) return Err(std::move(g));
    V* p = &o.unwrap_unchecked();
    Mutex<T>* l = g.release();
    return Ok(MappedMutexGuard<V>(p, &l->inner_, &l->poison_, g.poison_));
  }

 private:
  friend class Mutex<T>;
  friend class Condvar;
  MutexGuard(Mutex<T>* lock, poison::Guard pg) : lock_(lock), poison_(pg) {}
  // The lock is held: build the guard, reporting the flag.
  static LockResult<MutexGuard> create(Mutex<T>* lock) {
    auto r = lock->poison_.guard();
    bool poisoned = r.is_err();
    poison::Guard pg = poisoned ? std::move(r).unwrap_err_unchecked().into_inner()
                                : std::move(r).unwrap_unchecked();
    return poison::map_result(poisoned, MutexGuard(lock, pg));
  }
  Mutex<T>* release() {
    Mutex<T>* l = lock_;
    lock_ = nullptr;
    return l;
  }
  Mutex<T>* lock_;
  poison::Guard poison_;
};

template <class T>
class Mutex {
 public:
  constexpr explicit Mutex(T value) : data_(std::move(value)) {}
  constexpr Mutex() requires std::is_default_constructible_v<T> : data_() {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Blocks until held. Err (with the guard inside) when poisoned.
  LockResult<MutexGuard<T>> lock() {
    inner_.lock();
    return MutexGuard<T>::create(this);
  }
  // WouldBlock when held elsewhere (whatever the flag), else like lock.
  TryLockResult<MutexGuard<T>> try_lock() {
    if (!inner_.try_lock()) return Err(TryLockError<MutexGuard<T>>::would_block());
    auto r = MutexGuard<T>::create(this);
    if (r.is_err()) return Err(TryLockError<MutexGuard<T>>(std::move(r).unwrap_err_unchecked()));
    return Ok(std::move(r).unwrap_unchecked());
  }
  bool is_poisoned() const { return poison_.get(); }
  void clear_poison() { poison_.clear(); }
  // The value (exclusive access, no locking); Err holds it when poisoned.
  LockResult<T> into_inner() && { return poison::map_result(poison_.get(), std::move(data_)); }
  // A pointer to the value (exclusive access, no locking).
  LockResult<T*> get_mut() { return poison::map_result(poison_.get(), &data_); }

  // A copy of the value, taken under the lock.
  Result<T, PoisonError<void>> get_cloned() requires std::is_copy_constructible_v<T> {
    auto r = lock();
    if (r.is_err()) return Err(PoisonError<void>());
    return Ok(T(*r.ok_ref()));
  }
  // Stores `value` under the lock; a poisoned lock keeps its value and the
  // offered one comes back in the error.
  Result<void, PoisonError<T>> set(T value) {
    auto r = replace(std::move(value));
    if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
    return Ok();
  }
  // Swaps `value` in under the lock and returns the old value; on a
  // poisoned lock nothing is stored and the error holds `value`.
  LockResult<T> replace(T value) {
    auto r = lock();
    if (r.is_err()) return Err(PoisonError<T>(std::move(value)));
    T& slot = *r.ok_ref();
    T old = std::move(slot);
    slot = std::move(value);
    return Ok(std::move(old));
  }

 private:
  friend class MutexGuard<T>;
  friend class Condvar;
  sys::sync::Mutex inner_;
  poison::Flag poison_;
  mutable T data_;
};

}  // namespace ktl::sync

namespace ktl::fmt {
template <class T>
  requires Implements<Debug, T>
struct Debug<sync::Mutex<T>> {
  static Result fmt(const sync::Mutex<T>& m, Formatter& f) {
    auto& mm = const_cast<sync::Mutex<T>&>(m);
    DebugStruct d = f.debug_struct("Mutex");
    auto r = mm.try_lock();
    if (r.is_ok()) {
      d.field("data", *r.ok_ref());
    } else if (r.err_ref().is_poisoned()) {
      d.field("data", *r.err_ref().poison_error().get_ref());
    } else {
      d.field("data", sync::detail::LockedPlaceholder{});
    }
    bool poisoned = m.is_poisoned();
    d.field("poisoned", poisoned);
    return d.finish_non_exhaustive();
  }
};
template <class T>
struct Debug<sync::MutexGuard<T>> {
  static Result fmt(const sync::MutexGuard<T>& g, Formatter& f) { return debug_guarded(*g, "MutexGuard", f); }
};
template <class T>
struct Debug<sync::MappedMutexGuard<T>> {
  static Result fmt(const sync::MappedMutexGuard<T>& g, Formatter& f) {
    return debug_guarded(*g, "MappedMutexGuard", f);
  }
};
}  // namespace ktl::fmt
