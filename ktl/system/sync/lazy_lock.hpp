// ktl::sync::LazyLock<T, F>: a value computed by `F` on first use, shared
// between threads.
//
//   constinit ktl::sync::LazyLock<Table> TABLE([] { return build_table(); });
//   const Table& t = *TABLE;            // the first caller builds, others wait
//   if (TABLE.get().is_some()) ...      // without forcing
#pragma once
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/foundation/internal/atomic.hpp"
#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/system/sync/once.hpp"
#include "ktl/system/sync/poison.hpp"

namespace ktl::sync {

// A value computed by F on first access, once, for all threads (others wait); a panic in F
// poisons it.
template <class T, class F = T (*)()>
class LazyLock {
  using S = sys::sync::Once;

 public:
  // Holds `f`, run at the first access; constexpr, so a constinit global needs no start-up code.
  constexpr explicit LazyLock(F f) : f_(std::move(f)) {}
  LazyLock(const LazyLock&) = delete;
  LazyLock& operator=(const LazyLock&) = delete;
  ~LazyLock()
    requires(std::is_trivially_destructible_v<T> && std::is_trivially_destructible_v<F>)
  = default;
  ~LazyLock() {
    switch (once_.raw().state_unsynchronized()) {
      case S::COMPLETE: value_.~T(); break;
      case S::INCOMPLETE: f_.~F(); break;
      default: break;  // poisoned: the function was consumed
    }
  }

  // The value, running the initialiser on first use. Panics with "LazyLock
  // instance has previously been poisoned" after a panicked initialiser.
  const T& force(Location loc = Location::caller()) {
    if (once_.is_completed()) [[likely]]
      return value_;
    return force_slow(loc);
  }
  // As force (the same panic).
  const T& operator*() { return force(); }
  const T* operator->() { return &force(); }
  // Exclusive access: forces without synchronisation.
  T& force_mut(Location loc = Location::caller()) {
    u32 st = once_.raw().state_unsynchronized();
    if (st == S::COMPLETE) return value_;
    if (st != S::INCOMPLETE) panicking::panic("LazyLock instance has previously been poisoned", loc);
    PoisonOnUnwind p(once_.raw());
    F f = std::move(f_);
    f_.~F();
    ::new (static_cast<void*>(&value_)) T(f());
    p.done();
    return value_;
  }
  // The value if it has been computed; never runs the initialiser.
  Option<const T&> get() const {
    if (once_.is_completed()) return Option<const T&>(value_);
    return None;
  }
  // Exclusive access: the value if it has been computed, no synchronisation.
  Option<T&> get_mut() {
    if (once_.raw().state_unsynchronized() == S::COMPLETE) return Option<T&>(value_);
    return None;
  }
  // The value if forced, else the function. Panics when poisoned.
  static Result<T, F> into_inner(LazyLock&& l, Location loc = Location::caller()) {
    u32 st = l.once_.raw().state_unsynchronized();
    if (st == S::COMPLETE) {
      T v = std::move(l.value_);
      l.value_.~T();
      l.once_.raw().state_and_queued.store(S::POISONED, ktl::MemoryOrder::relaxed);
      return Ok(std::move(v));
    }
    if (st != S::INCOMPLETE) panicking::panic("LazyLock instance has previously been poisoned", loc);
    F f = std::move(l.f_);
    l.f_.~F();
    l.once_.raw().state_and_queued.store(S::POISONED, ktl::MemoryOrder::relaxed);
    return Err(std::move(f));
  }

 private:
  // Marks the Once poisoned unless done() was reached.
  struct PoisonOnUnwind {
    explicit PoisonOnUnwind(S& o) : once(o) {}
    ~PoisonOnUnwind() {
      once.state_and_queued.store(ok ? S::COMPLETE : S::POISONED, ktl::MemoryOrder::relaxed);
    }
    void done() { ok = true; }
    S& once;
    bool ok = false;
  };
  KTL_COLD const T& force_slow(Location loc) {
    once_.call_once_force([&](const OnceState& st) {
      if (st.is_poisoned()) panicking::panic("LazyLock instance has previously been poisoned", loc);
      // The function is consumed before it runs: a panic leaves nothing to
      // drop and the Once poisoned.
      F f = std::move(f_);
      f_.~F();
      ::new (static_cast<void*>(&value_)) T(f());
    });
    return value_;
  }

  Once once_;
  union {
    F f_;
    T value_;
  };
};

}  // namespace ktl::sync

namespace ktl::fmt {
template <class T, class F>
  requires Implements<Debug, T>
struct Debug<sync::LazyLock<T, F>> {
  static Result fmt(const sync::LazyLock<T, F>& l, Formatter& f) {
    DebugTuple d = f.debug_tuple("LazyLock");
    auto v = l.get();
    if (v.is_some()) d.field(v.unwrap_unchecked());
    else d.field(sync::detail::UninitPlaceholder{});
    return d.finish();
  }
};
}  // namespace ktl::fmt
