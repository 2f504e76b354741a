// ktl::sync::nonpoison::RwLock<T>: a reader-writer lock without poisoning.
//
//   constinit ktl::sync::nonpoison::RwLock<int> L(0);
//   { auto r = L.read(); use(*r); }
//   { auto w = L.write(); *w = 1; auto r = decltype(w)::downgrade(std::move(w)); }
#pragma once
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/system/sync/nonpoison/would_block.hpp"
#include "ktl/system/sync/poison.hpp"
#include "ktl/system/sys/sync/rwlock/futex.hpp"

namespace ktl::sync::nonpoison {

template <class T>
class RwLock;
template <class T>
class RwLockWriteGuard;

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
    using V = std::remove_const_t<std::remove_reference_t<std::invoke_result_t<F, const U&>>>;
    const V* p = &f(*g.data_);
    return MappedRwLockReadGuard<V>(p, g.release());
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
    using V = std::remove_const_t<std::remove_reference_t<std::invoke_result_t<F, const T&>>>;
    const V* p = &f(*g.data_);
    return MappedRwLockReadGuard<V>(p, g.release());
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

template <class U>
class MappedRwLockWriteGuard {
 public:
  MappedRwLockWriteGuard(MappedRwLockWriteGuard&& o) noexcept : data_(o.data_), inner_(o.inner_) {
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
    if (inner_) inner_->write_unlock();
  }
  U& operator*() const { return *data_; }
  U* operator->() const { return data_; }

  template <class F>
  static auto map(MappedRwLockWriteGuard&& g, F&& f) {
    using V = std::remove_reference_t<std::invoke_result_t<F, U&>>;
    V* p = &f(*g.data_);
    return MappedRwLockWriteGuard<V>(p, g.release());
  }
  template <class F>
  static auto filter_map(MappedRwLockWriteGuard&& g, F&& f)
      -> Result<MappedRwLockWriteGuard<detail::FilterTarget<F, U&>>, MappedRwLockWriteGuard> {
    auto o = f(*g.data_);
    using V = typename detail::OptionRefTarget<decltype(o)>::type;
    if (o.is_none()) return Err(std::move(g));
    V* p = &o.unwrap_unchecked();
    return Ok(MappedRwLockWriteGuard<V>(p, g.release()));
  }

 private:
  template <class>
  friend class RwLockWriteGuard;
  template <class>
  friend class MappedRwLockWriteGuard;
  MappedRwLockWriteGuard(U* data, sys::sync::RwLock* inner) : data_(data), inner_(inner) {}
  sys::sync::RwLock* release() {
    auto* i = inner_;
    inner_ = nullptr;
    return i;
  }
  U* data_;
  sys::sync::RwLock* inner_;
};

template <class T>
class RwLockWriteGuard {
 public:
  RwLockWriteGuard(RwLockWriteGuard&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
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
    if (lock_) lock_->inner_.write_unlock();
  }
  T& operator*() const { return lock_->data_; }
  T* operator->() const { return &lock_->data_; }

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
    return MappedRwLockWriteGuard<V>(p, &g.release()->inner_);
  }
  template <class F>
  static auto filter_map(RwLockWriteGuard&& g, F&& f)
      -> Result<MappedRwLockWriteGuard<detail::FilterTarget<F, T&>>, RwLockWriteGuard> {
    auto o = f(g.lock_->data_);
    using V = typename detail::OptionRefTarget<decltype(o)>::type;
    if (o.is_none()) return Err(std::move(g));
    V* p = &o.unwrap_unchecked();
    return Ok(MappedRwLockWriteGuard<V>(p, &g.release()->inner_));
  }

 private:
  friend class RwLock<T>;
  explicit RwLockWriteGuard(RwLock<T>* lock) : lock_(lock) {}
  RwLock<T>* release() {
    RwLock<T>* l = lock_;
    lock_ = nullptr;
    return l;
  }
  RwLock<T>* lock_;
};

template <class T>
class RwLock {
 public:
  constexpr explicit RwLock(T value) : data_(std::move(value)) {}
  constexpr RwLock() requires std::is_default_constructible_v<T> : data_() {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  RwLockReadGuard<T> read() {
    inner_.read();
    return RwLockReadGuard<T>(&data_, &inner_);
  }
  TryLockResult<RwLockReadGuard<T>> try_read() {
    if (!inner_.try_read()) return Err(WouldBlock{});
    return Ok(RwLockReadGuard<T>(&data_, &inner_));
  }
  RwLockWriteGuard<T> write() {
    inner_.write();
    return RwLockWriteGuard<T>(this);
  }
  TryLockResult<RwLockWriteGuard<T>> try_write() {
    if (!inner_.try_write()) return Err(WouldBlock{});
    return Ok(RwLockWriteGuard<T>(this));
  }
  T into_inner() && { return std::move(data_); }
  T* get_mut() { return &data_; }
  T get_cloned() requires std::is_copy_constructible_v<T> { return T(*read()); }
  void set(T value) { (void)replace(std::move(value)); }
  T replace(T value) {
    auto g = write();
    T old = std::move(*g);
    *g = std::move(value);
    return old;
  }

 private:
  friend class RwLockWriteGuard<T>;
  sys::sync::RwLock inner_;
  mutable T data_;
};

}  // namespace ktl::sync::nonpoison

namespace ktl::fmt {
template <class T>
  requires Implements<Debug, T>
struct Debug<sync::nonpoison::RwLock<T>> {
  static Result fmt(const sync::nonpoison::RwLock<T>& l, Formatter& f) {
    DebugStruct d = f.debug_struct("RwLock");
    auto r = const_cast<sync::nonpoison::RwLock<T>&>(l).try_read();
    if (r.is_ok()) d.field("data", *r.ok_ref());
    else d.field("data", sync::detail::LockedPlaceholder{});
    return d.finish_non_exhaustive();
  }
};
template <class T>
struct Debug<sync::nonpoison::RwLockReadGuard<T>> {
  static Result fmt(const sync::nonpoison::RwLockReadGuard<T>& g, Formatter& f) {
    return debug_guarded(*g, "RwLockReadGuard", f);
  }
};
template <class T>
struct Debug<sync::nonpoison::RwLockWriteGuard<T>> {
  static Result fmt(const sync::nonpoison::RwLockWriteGuard<T>& g, Formatter& f) {
    return debug_guarded(*g, "RwLockWriteGuard", f);
  }
};
template <class T>
struct Debug<sync::nonpoison::MappedRwLockReadGuard<T>> {
  static Result fmt(const sync::nonpoison::MappedRwLockReadGuard<T>& g, Formatter& f) {
    return debug_guarded(*g, "MappedRwLockReadGuard", f);
  }
};
template <class T>
struct Debug<sync::nonpoison::MappedRwLockWriteGuard<T>> {
  static Result fmt(const sync::nonpoison::MappedRwLockWriteGuard<T>& g, Formatter& f) {
    return debug_guarded(*g, "MappedRwLockWriteGuard", f);
  }
};
}  // namespace ktl::fmt
