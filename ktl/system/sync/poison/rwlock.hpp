// ktl::sync::RwLock<T>: a reader-writer lock that owns its value. Writers
// poison it when they panic; readers never do. Writers are preferred.
//
//   constinit ktl::sync::RwLock<int> CONFIG(1);
//   { auto r = CONFIG.read().unwrap(); use(*r); }
//   { auto w = CONFIG.write().unwrap(); *w = 2;
//     auto r = ktl::sync::RwLockWriteGuard<int>::downgrade(std::move(w)); }
#pragma once
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/system/sync/poison.hpp"
#include "ktl/system/sys/sync/rwlock/futex.hpp"

namespace ktl::sync {

template <class T>
class RwLock;
template <class T>
class RwLockWriteGuard;

// A read guard narrowed to part of the value.
template <class U>
class MappedRwLockReadGuard {
 public:
  MappedRwLockReadGuard(MappedRwLockReadGuard&& o) noexcept : data_(o.data_), inner_(o.inner_) {
    o.inner_ = nullptr;
  }
  MappedRwLockReadGuard(const MappedRwLockReadGuard&) = delete;
  MappedRwLockReadGuard& operator=(const MappedRwLockReadGuard&) = delete;
  // Releases the held lock, then takes over `o`'s.
  MappedRwLockReadGuard& operator=(MappedRwLockReadGuard&& o) noexcept {
    if (this != &o) {
      this->~MappedRwLockReadGuard();
      ::new (static_cast<void*>(this)) MappedRwLockReadGuard(std::move(o));
    }
    return *this;
  }
  ~MappedRwLockReadGuard() {
    if (inner_) inner_->read_unlock();
  }
  const U& operator*() const { return *data_; }
  const U* operator->() const { return data_; }

  template <class F>
  static auto map(MappedRwLockReadGuard&& g, F&& f) {
    using V = std::remove_reference_t<std::invoke_result_t<F, const U&>>;
    V* p = &f(*g.data_);
    return MappedRwLockReadGuard<std::remove_const_t<V>>(p, g.release());
  }
  template <class F>
  static auto filter_map(MappedRwLockReadGuard&& g, F&& f)
      -> Result<MappedRwLockReadGuard<std::remove_const_t<detail::FilterTarget<F, const U&>>>,
                MappedRwLockReadGuard> {
    auto o = f(*g.data_);
    using V = std::remove_const_t<typename detail::OptionRefTarget<decltype(o)>::type>;
    if (o.is_none()) return Err(std::move(g));
    const V* p = &o.unwrap_unchecked();
    return Ok(MappedRwLockReadGuard<V>(p, g.release()));
  }

 private:
  template <class>
  friend class RwLockReadGuard;
  template <class>
  friend class MappedRwLockReadGuard;
  MappedRwLockReadGuard(const U* data, sys::sync::RwLock* inner) : data_(data), inner_(inner) {}
  sys::sync::RwLock* release() {
    auto* i = inner_;
    inner_ = nullptr;
    return i;
  }
  const U* data_;
  sys::sync::RwLock* inner_;
};

// Shared access; carries no poison record.
template <class T>
class RwLockReadGuard {
 public:
  RwLockReadGuard(RwLockReadGuard&& o) noexcept : data_(o.data_), inner_(o.inner_) {
    o.inner_ = nullptr;
  }
  RwLockReadGuard(const RwLockReadGuard&) = delete;
  RwLockReadGuard& operator=(const RwLockReadGuard&) = delete;
  // Releases the held lock, then takes over `o`'s.
  RwLockReadGuard& operator=(RwLockReadGuard&& o) noexcept {
    if (this != &o) {
      this->~RwLockReadGuard();
      ::new (static_cast<void*>(this)) RwLockReadGuard(std::move(o));
    }
    return *this;
  }
  ~RwLockReadGuard() {
    if (inner_) inner_->read_unlock();
  }
  const T& operator*() const { return *data_; }
  const T* operator->() const { return data_; }

  template <class F>
  static auto map(RwLockReadGuard&& g, F&& f) {
    using V = std::remove_reference_t<std::invoke_result_t<F, const T&>>;
    V* p = &f(*g.data_);
    return MappedRwLockReadGuard<std::remove_const_t<V>>(p, g.release());
  }
  template <class F>
  static auto filter_map(RwLockReadGuard&& g, F&& f)
      -> Result<MappedRwLockReadGuard<std::remove_const_t<detail::FilterTarget<F, const T&>>>,
                RwLockReadGuard> {
    auto o = f(*g.data_);
    using V = std::remove_const_t<typename detail::OptionRefTarget<decltype(o)>::type>;
    if (o.is_none()) return Err(std::move(g));
    const V* p = &o.unwrap_unchecked();
    return Ok(MappedRwLockReadGuard<V>(p, g.release()));
  }

 private:
  friend class RwLock<T>;
  friend class RwLockWriteGuard<T>;
  RwLockReadGuard(const T* data, sys::sync::RwLock* inner) : data_(data), inner_(inner) {}
  sys::sync::RwLock* release() {
    auto* i = inner_;
    inner_ = nullptr;
    return i;
  }
  const T* data_;
  sys::sync::RwLock* inner_;
};

// A write guard narrowed to part of the value.
template <class U>
class MappedRwLockWriteGuard {
 public:
  MappedRwLockWriteGuard(MappedRwLockWriteGuard&& o) noexcept
      : data_(o.data_), inner_(o.inner_), flag_(o.flag_), poison_(o.poison_) {
    o.inner_ = nullptr;
  }
  MappedRwLockWriteGuard(const MappedRwLockWriteGuard&) = delete;
  MappedRwLockWriteGuard& operator=(const MappedRwLockWriteGuard&) = delete;
  // Releases the held lock, then takes over `o`'s.
  MappedRwLockWriteGuard& operator=(MappedRwLockWriteGuard&& o) noexcept {
    if (this != &o) {
      this->~MappedRwLockWriteGuard();
      ::new (static_cast<void*>(this)) MappedRwLockWriteGuard(std::move(o));
    }
    return *this;
  }
  ~MappedRwLockWriteGuard() {
    if (inner_) {
      flag_->done(poison_);
      inner_->write_unlock();
    }
  }
  U& operator*() const { return *data_; }
  U* operator->() const { return data_; }

  template <class F>
  static auto map(MappedRwLockWriteGuard&& g, F&& f) {
    using V = std::remove_reference_t<std::invoke_result_t<F, U&>>;
    V* p = &f(*g.data_);
    return MappedRwLockWriteGuard<V>(p, g.release(), g.flag_, g.poison_);
  }
  template <class F>
  static auto filter_map(MappedRwLockWriteGuard&& g, F&& f)
      -> Result<MappedRwLockWriteGuard<detail::FilterTarget<F, U&>>, MappedRwLockWriteGuard> {
    auto o = f(*g.data_);
    using V = typename detail::OptionRefTarget<decltype(o)>::type;
    if (o.is_none()) return Err(std::move(g));
    V* p = &o.unwrap_unchecked();
    return Ok(MappedRwLockWriteGuard<V>(p, g.release(), g.flag_, g.poison_));
  }

 private:
  template <class>
  friend class RwLockWriteGuard;
  template <class>
  friend class MappedRwLockWriteGuard;
  MappedRwLockWriteGuard(U* data, sys::sync::RwLock* inner, poison::Flag* flag, poison::Guard pg)
      : data_(data), inner_(inner), flag_(flag), poison_(pg) {}
  sys::sync::RwLock* release() {
    auto* i = inner_;
    inner_ = nullptr;
    return i;
  }
  U* data_;
  sys::sync::RwLock* inner_;
  poison::Flag* flag_;
  poison::Guard poison_;
};

// Exclusive access; poisons the lock when dropped during a new panic.
template <class T>
class RwLockWriteGuard {
 public:
  RwLockWriteGuard(RwLockWriteGuard&& o) noexcept : lock_(o.lock_), poison_(o.poison_) {
    o.lock_ = nullptr;
  }
  RwLockWriteGuard(const RwLockWriteGuard&) = delete;
  RwLockWriteGuard& operator=(const RwLockWriteGuard&) = delete;
  // Releases the held lock, then takes over `o`'s.
  RwLockWriteGuard& operator=(RwLockWriteGuard&& o) noexcept {
    if (this != &o) {
      this->~RwLockWriteGuard();
      ::new (static_cast<void*>(this)) RwLockWriteGuard(std::move(o));
    }
    return *this;
  }
  ~RwLockWriteGuard() {
    if (lock_) {
      lock_->poison_.done(poison_);
      lock_->inner_.write_unlock();
    }
  }
  T& operator*() const { return lock_->data_; }
  T* operator->() const { return &lock_->data_; }

  // The write lock becomes a read lock without letting another writer in;
  // readers waiting are woken.
  static RwLockReadGuard<T> downgrade(RwLockWriteGuard&& g) {
    RwLock<T>* l = g.lock_;
    g.lock_ = nullptr;
    l->inner_.downgrade();
    return RwLockReadGuard<T>(&l->data_, &l->inner_);
  }
  template <class F>
  static auto map(RwLockWriteGuard&& g, F&& f) {
    using V = std::remove_reference_t<std::invoke_result_t<F, T&>>;
    V* p = &f(g.lock_->data_);
    RwLock<T>* l = g.release();
    return MappedRwLockWriteGuard<V>(p, &l->inner_, &l->poison_, g.poison_);
  }
  template <class F>
  static auto filter_map(RwLockWriteGuard&& g, F&& f)
      -> Result<MappedRwLockWriteGuard<detail::FilterTarget<F, T&>>, RwLockWriteGuard> {
    auto o = f(g.lock_->data_);
    using V = typename detail::OptionRefTarget<decltype(o)>::type;
    if (o.is_none()) return Err(std::move(g));
    V* p = &o.unwrap_unchecked();
    RwLock<T>* l = g.release();
    return Ok(MappedRwLockWriteGuard<V>(p, &l->inner_, &l->poison_, g.poison_));
  }

 private:
  friend class RwLock<T>;
  RwLockWriteGuard(RwLock<T>* lock, poison::Guard pg) : lock_(lock), poison_(pg) {}
  RwLock<T>* release() {
    RwLock<T>* l = lock_;
    lock_ = nullptr;
    return l;
  }
  RwLock<T>* lock_;
  poison::Guard poison_;
};

template <class T>
class RwLock {
 public:
  constexpr explicit RwLock(T value) : data_(std::move(value)) {}
  constexpr RwLock() requires std::is_default_constructible_v<T> : data_() {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  // Shared access; blocks while a writer holds or waits. Err (guard inside)
  // when poisoned. Panics with "too many active read locks on RwLock".
  LockResult<RwLockReadGuard<T>> read() {
    inner_.read();
    return poison::map_result(poison_.get(), RwLockReadGuard<T>(&data_, &inner_));
  }
  TryLockResult<RwLockReadGuard<T>> try_read() {
    if (!inner_.try_read()) return Err(TryLockError<RwLockReadGuard<T>>::would_block());
    RwLockReadGuard<T> g(&data_, &inner_);
    if (poison_.get())
      return Err(TryLockError<RwLockReadGuard<T>>(PoisonError<RwLockReadGuard<T>>(std::move(g))));
    return Ok(std::move(g));
  }
  // Exclusive access. Err (guard inside) when poisoned.
  LockResult<RwLockWriteGuard<T>> write() {
    inner_.write();
    return write_guard();
  }
  TryLockResult<RwLockWriteGuard<T>> try_write() {
    if (!inner_.try_write()) return Err(TryLockError<RwLockWriteGuard<T>>::would_block());
    auto r = write_guard();
    if (r.is_err())
      return Err(TryLockError<RwLockWriteGuard<T>>(std::move(r).unwrap_err_unchecked()));
    return Ok(std::move(r).unwrap_unchecked());
  }
  bool is_poisoned() const { return poison_.get(); }
  void clear_poison() { poison_.clear(); }
  LockResult<T> into_inner() && { return poison::map_result(poison_.get(), std::move(data_)); }
  LockResult<T*> get_mut() { return poison::map_result(poison_.get(), &data_); }

  // A copy of the value, taken under a read lock.
  Result<T, PoisonError<void>> get_cloned() requires std::is_copy_constructible_v<T> {
    auto r = read();
    if (r.is_err()) return Err(PoisonError<void>());
    return Ok(T(*r.ok_ref()));
  }
  // Stores `value` under the write lock; poisoned: not stored, returned.
  Result<void, PoisonError<T>> set(T value) {
    auto r = replace(std::move(value));
    if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
    return Ok();
  }
  LockResult<T> replace(T value) {
    auto r = write();
    if (r.is_err()) return Err(PoisonError<T>(std::move(value)));
    T& slot = *r.ok_ref();
    T old = std::move(slot);
    slot = std::move(value);
    return Ok(std::move(old));
  }

 private:
  friend class RwLockWriteGuard<T>;
  LockResult<RwLockWriteGuard<T>> write_guard() {
    auto r = poison_.guard();
    bool poisoned = r.is_err();
    poison::Guard pg = poisoned ? std::move(r).unwrap_err_unchecked().into_inner()
                                : std::move(r).unwrap_unchecked();
    return poison::map_result(poisoned, RwLockWriteGuard<T>(this, pg));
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
    auto& ll = const_cast<sync::RwLock<T>&>(l);
    DebugStruct d = f.debug_struct("RwLock");
    auto r = ll.try_read();
    if (r.is_ok()) {
      d.field("data", *r.ok_ref());
    } else if (r.err_ref().is_poisoned()) {
      d.field("data", *r.err_ref().poison_error().get_ref());
    } else {
      d.field("data", sync::detail::LockedPlaceholder{});
    }
    bool poisoned = l.is_poisoned();
    d.field("poisoned", poisoned);
    return d.finish_non_exhaustive();
  }
};
template <class T>
struct Debug<sync::RwLockReadGuard<T>> {
  static Result fmt(const sync::RwLockReadGuard<T>& g, Formatter& f) { return debug_guarded(*g, "RwLockReadGuard", f); }
};
template <class T>
struct Debug<sync::RwLockWriteGuard<T>> {
  static Result fmt(const sync::RwLockWriteGuard<T>& g, Formatter& f) {
    return debug_guarded(*g, "RwLockWriteGuard", f);
  }
};
template <class T>
struct Debug<sync::MappedRwLockReadGuard<T>> {
  static Result fmt(const sync::MappedRwLockReadGuard<T>& g, Formatter& f) {
    return debug_guarded(*g, "MappedRwLockReadGuard", f);
  }
};
template <class T>
struct Debug<sync::MappedRwLockWriteGuard<T>> {
  static Result fmt(const sync::MappedRwLockWriteGuard<T>& g, Formatter& f) {
    return debug_guarded(*g, "MappedRwLockWriteGuard", f);
  }
};
}  // namespace ktl::fmt
