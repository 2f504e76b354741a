// ktl::sync::nonpoison::Mutex<T>: a mutual-exclusion lock without poisoning.
//
//   constinit ktl::sync::nonpoison::Mutex<int> M(0);
//   { auto g = M.lock(); *g += 1; }
#pragma once
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/system/sync/nonpoison/would_block.hpp"
#include "ktl/system/sync/poison.hpp"
#include "ktl/system/sys/sync/mutex/futex.hpp"

namespace ktl::sync::nonpoison {

template <class T>
class Mutex;
class Condvar;

template <class U>
class MappedMutexGuard {
 public:
  MappedMutexGuard(MappedMutexGuard&& o) noexcept : data_(o.data_), inner_(o.inner_) {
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
    if (inner_) inner_->unlock();
  }
  U& operator*() const { return *data_; }
  U* operator->() const { return data_; }

  template <class F>
  static auto map(MappedMutexGuard&& g, F&& f) {
    using V = std::remove_reference_t<std::invoke_result_t<F, U&>>;
    V* p = &f(*g.data_);
    return MappedMutexGuard<V>(p, g.release());
  }
  template <class F>
  static auto filter_map(MappedMutexGuard&& g, F&& f)
      -> Result<MappedMutexGuard<detail::FilterTarget<F, U&>>, MappedMutexGuard> {
    auto o = f(*g.data_);
    using V = typename detail::OptionRefTarget<decltype(o)>::type;
    if (o.is_none()) return Err(std::move(g));
    V* p = &o.unwrap_unchecked();
    return Ok(MappedMutexGuard<V>(p, g.release()));
  }

 private:
  template <class>
  friend class MutexGuard;
  template <class>
  friend class MappedMutexGuard;
  MappedMutexGuard(U* data, sys::sync::Mutex* inner) : data_(data), inner_(inner) {}
  sys::sync::Mutex* release() {
    auto* i = inner_;
    inner_ = nullptr;
    return i;
  }
  U* data_;
  sys::sync::Mutex* inner_;
};

template <class T>
class MutexGuard {
 public:
  MutexGuard(MutexGuard&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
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
    if (lock_) lock_->inner_.unlock();
  }
  T& operator*() const { return lock_->data_; }
  T* operator->() const { return &lock_->data_; }

  template <class F>
  static auto map(MutexGuard&& g, F&& f) {
    using V = std::remove_reference_t<std::invoke_result_t<F, T&>>;
    V* p = &f(g.lock_->data_);
    return MappedMutexGuard<V>(p, &g.release()->inner_);
  }
  template <class F>
  static auto filter_map(MutexGuard&& g, F&& f)
      -> Result<MappedMutexGuard<detail::FilterTarget<F, T&>>, MutexGuard> {
    auto o = f(g.lock_->data_);
    using V = typename detail::OptionRefTarget<decltype(o)>::type;
    if (o.is_none()) return Err(std::move(g));
    V* p = &o.unwrap_unchecked();
    return Ok(MappedMutexGuard<V>(p, &g.release()->inner_));
  }

 private:
  friend class Mutex<T>;
  friend class Condvar;
  explicit MutexGuard(Mutex<T>* lock) : lock_(lock) {}
  Mutex<T>* release() {
    Mutex<T>* l = lock_;
    lock_ = nullptr;
    return l;
  }
  Mutex<T>* lock_;
};

template <class T>
class Mutex {
 public:
  constexpr explicit Mutex(T value) : data_(std::move(value)) {}
  constexpr Mutex() requires std::is_default_constructible_v<T> : data_() {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  MutexGuard<T> lock() {
    inner_.lock();
    return MutexGuard<T>(this);
  }
  TryLockResult<MutexGuard<T>> try_lock() {
    if (!inner_.try_lock()) return Err(WouldBlock{});
    return Ok(MutexGuard<T>(this));
  }
  T into_inner() && { return std::move(data_); }
  T* get_mut() { return &data_; }
  T get_cloned() requires std::is_copy_constructible_v<T> { return T(*lock()); }
  void set(T value) { (void)replace(std::move(value)); }
  T replace(T value) {
    auto g = lock();
    T old = std::move(*g);
    *g = std::move(value);
    return old;
  }

 private:
  friend class MutexGuard<T>;
  friend class Condvar;
  sys::sync::Mutex inner_;
  mutable T data_;
};

}  // namespace ktl::sync::nonpoison

namespace ktl::fmt {
template <class T>
  requires Implements<Debug, T>
struct Debug<sync::nonpoison::Mutex<T>> {
  static Result fmt(const sync::nonpoison::Mutex<T>& m, Formatter& f) {
    DebugStruct d = f.debug_struct("Mutex");
    auto r = const_cast<sync::nonpoison::Mutex<T>&>(m).try_lock();
    if (r.is_ok()) d.field("data", *r.ok_ref());
    else d.field("data", sync::detail::LockedPlaceholder{});
    return d.finish_non_exhaustive();
  }
};
template <class T>
struct Debug<sync::nonpoison::MutexGuard<T>> {
  static Result fmt(const sync::nonpoison::MutexGuard<T>& g, Formatter& f) {
    return debug_guarded(*g, "MutexGuard", f);
  }
};
template <class T>
struct Debug<sync::nonpoison::MappedMutexGuard<T>> {
  static Result fmt(const sync::nonpoison::MappedMutexGuard<T>& g, Formatter& f) {
    return debug_guarded(*g, "MappedMutexGuard", f);
  }
};
}  // namespace ktl::fmt
