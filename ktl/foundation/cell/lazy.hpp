// ktl::LazyCell<T, F>: a single-thread value computed by `F` on first use.
//
//   ktl::LazyCell<int> c([] { return 92; });
//   int v = *c;                          // runs the function once
//   c.get();                             // Some(92) without forcing
#pragma once
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/foundation/cell/once.hpp"
#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/result.hpp"

namespace ktl {

// A value computed by F on first access (single thread); a panic in F poisons the cell.
template <class T, class F = T (*)()>
class LazyCell {
 public:
  // Not yet forced (holds F); forced (holds T); neither, after F panicked
  // or into_inner took the contents.
  enum class State : u8 { Uninit, Init, Poisoned };

  // Holds `f`, to be run on first use.
  constexpr explicit LazyCell(F f) : state_(State::Uninit), f_(std::move(f)) {}
  LazyCell(const LazyCell&) = delete;
  LazyCell& operator=(const LazyCell&) = delete;
  ~LazyCell()
    requires(std::is_trivially_destructible_v<T> && std::is_trivially_destructible_v<F>)
  = default;
  ~LazyCell() {
    if (state_ == State::Init) value_.~T();
    else if (state_ == State::Uninit) f_.~F();
  }

  // The value, running the function on first use. Panics with "LazyCell
  // instance has previously been poisoned" after a panicked function.
  const T& force(Location loc = Location::caller()) const {
    if (state_ == State::Init) [[likely]]
      return value_;
    return force_slow(loc);
  }
  T& force_mut(Location loc = Location::caller()) { return const_cast<T&>(force(loc)); }
  // force(), with its panic.
  const T& operator*() const { return force(); }
  const T* operator->() const { return &force(); }
  // The value when already forced, else None (never runs the function).
  Option<const T&> get() const {
    if (state_ == State::Init) return Option<const T&>(value_);
    return None;
  }
  // The value when already forced, else None (never runs the function).
  Option<T&> get_mut() {
    if (state_ == State::Init) return Option<T&>(value_);
    return None;
  }
  // Which of the three states the cell is in.
  State state() const { return state_; }
  // The value if forced, else the function. Panics when poisoned.
  static Result<T, F> into_inner(LazyCell&& c, Location loc = Location::caller()) {
    if (c.state_ == State::Init) {
      T v = std::move(c.value_);
      c.value_.~T();
      c.state_ = State::Poisoned;
      return Ok(std::move(v));
    }
    if (c.state_ == State::Poisoned) panicking::panic("LazyCell instance has previously been poisoned", loc);
    F f = std::move(c.f_);
    c.f_.~F();
    c.state_ = State::Poisoned;
    return Err(std::move(f));
  }

 private:
  KTL_COLD const T& force_slow(Location loc) const {
    if (state_ == State::Poisoned) panicking::panic("LazyCell instance has previously been poisoned", loc);
    // Poisoned while the function runs: a panic leaves it so.
    F f = std::move(f_);
    f_.~F();
    state_ = State::Poisoned;
    T v = f();
    ::new (static_cast<void*>(&value_)) T(std::move(v));
    state_ = State::Init;
    return value_;
  }

  mutable State state_;
  union {
    mutable F f_;
    mutable T value_;
  };
};

}  // namespace ktl

namespace ktl::fmt {
template <class T, class F>
  requires Implements<Debug, T>
struct Debug<LazyCell<T, F>> {
  // LazyCell(value) when forced, else LazyCell(<uninit>); never forces.
  static Result fmt(const LazyCell<T, F>& c, Formatter& f) {
    DebugTuple d = f.debug_tuple("LazyCell");
    auto v = c.get();
    if (v.is_some()) d.field(v.unwrap_unchecked());
    else d.field(::ktl::detail::Uninit{});
    return d.finish();
  }
};
}  // namespace ktl::fmt
