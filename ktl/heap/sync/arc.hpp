// Arc<T>: a value shared between threads through an atomic reference count.
//
//   auto shared = ktl::sync::Arc<ktl::sync::Mutex<ktl::Vec<ktl::u8>>>::make();
//   auto other = shared.clone();     // same value, count 2
//   shared.get_mut();                // null while `other` lives
#pragma once
#include "ktl/foundation/internal/atomic.hpp"
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/internal/acquire_after_release.hpp"
#include "ktl/heap/alloc.hpp"

namespace ktl::sync {

// A T shared by reference counting across threads; the last owner destroys it.
template <class T>
class Arc {
  struct Inner {
    ktl::Atomic<usize> strong;
    T value;
    template <class... A>
    explicit Inner(A&&... a) : strong(1), value(std::forward<A>(a)...) {}
  };

 public:
  // A new shared value built from `args`, with one handle (this one); an
  // allocation failure goes to handle_alloc_error.
  template <class... A>
  static Arc make(A&&... args) {
    void* p = alloc::exchange_malloc(sizeof(Inner), alignof(Inner));
    return Arc(::new (p) Inner(std::forward<A>(args)...));
  }
  Arc(const Arc&) = delete;
  Arc& operator=(const Arc&) = delete;
  // Takes over `o`'s handle; a moved-from Arc is null (only destroy it or
  // assign to it).
  Arc(Arc&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  // Drops this handle (the value is destroyed with the last one), then takes
  // over `o`'s.
  Arc& operator=(Arc&& o) noexcept {
    if (this != &o) {
      release();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~Arc() { release(); }

  // Another handle to the same value.
  Arc clone() const {
    p_->strong.fetch_add(1, ktl::MemoryOrder::relaxed);
    return Arc(p_);
  }
  // The shared value, read-only; the Arc must not be null.
  const T& operator*() const { return p_->value; }
  const T* operator->() const { return &p_->value; }
  const T* get() const { return &p_->value; }
  // The number of handles to the value (a snapshot: others may change it).
  usize strong_count() const { return p_->strong.load(ktl::MemoryOrder::acquire); }
  // The value for changing it, when this is the only handle; null otherwise.
  T* get_mut() {
    if (p_->strong.load(ktl::MemoryOrder::acquire) != 1) return nullptr;
    return &p_->value;
  }
  friend bool ptr_eq(const Arc& a, const Arc& b) { return a.p_ == b.p_; }

 private:
  explicit Arc(Inner* p) : p_(p) {}
  void release() {
    if (p_ == nullptr) return;
    if (p_->strong.fetch_sub(1, ktl::MemoryOrder::release) == 1) {
      ktl::detail::acquire_after_release(p_->strong);
      p_->~Inner();
      __tova_dealloc(p_, sizeof(Inner), alignof(Inner));
    }
    p_ = nullptr;
  }
  Inner* p_;
};

}  // namespace ktl::sync

namespace ktl::fmt {
template <class T>
  requires Implements<Debug, T>
struct Debug<sync::Arc<T>> {
  static Result fmt(const sync::Arc<T>& a, Formatter& f) { return Debug<T>::fmt(*a, f); }
};
}  // namespace ktl::fmt
