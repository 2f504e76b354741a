// ktl::OnceCell<T>: a single-thread cell written at most once.
//
//   ktl::OnceCell<int> c;
//   const int& v = c.get_or_init([] { return 92; });
//   auto r = c.set(7);                  // Err(7): already filled
//   ktl::Option<int> old = c.take();    // empty again
#pragma once
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/result.hpp"

namespace ktl {

namespace detail {
// Prints as <uninit>.
struct Uninit {};
struct Never {};
}  // namespace detail

// A value set at most once (single thread).
template <class T>
class OnceCell {
 public:
  constexpr OnceCell() : full_(false), empty_() {}
  // Already filled with `value`.
  explicit OnceCell(T value) : full_(true), empty_() { ::new (static_cast<void*>(&value_)) T(std::move(value)); }
  // A copy of `o`: empty, or filled with a copy of its value.
  OnceCell(const OnceCell& o) requires std::is_copy_constructible_v<T> : full_(false), empty_() {
    if (o.full_) {
      ::new (static_cast<void*>(&value_)) T(o.value_);
      full_ = true;
    }
  }
  OnceCell& operator=(const OnceCell&) = delete;
  ~OnceCell() requires std::is_trivially_destructible_v<T> = default;
  ~OnceCell() {
    if (full_) value_.~T();
  }

  // The value, or None while empty.
  Option<const T&> get() const {
    if (full_) return Option<const T&>(value_);
    return None;
  }
  // The value, or None while empty.
  Option<T&> get_mut() {
    if (full_) return Option<T&>(value_);
    return None;
  }
  // Stores `value` if empty; otherwise gives it back.
  Result<void, T> set(T value) {
    if (full_) return Err(std::move(value));
    fill(std::move(value));
    return Ok();
  }
  // The stored value after storing `value`, or the stored value with the
  // rejected one.
  Result<const T*, std::pair<const T*, T>> try_insert(T value) {
    if (full_) return Err(std::pair<const T*, T>(&value_, std::move(value)));
    fill(std::move(value));
    return Ok(static_cast<const T*>(&value_));
  }
  // The value, made by `f()` if empty. Panics with "reentrant init" when
  // `f` filled this same cell.
  template <class F>
  const T& get_or_init(F&& f, Location loc = Location::caller()) {
    if (full_) return value_;
    auto r = get_or_try_init([&]() -> Result<T, detail::Never> { return Ok(T(f())); }, loc);
    return *std::move(r).unwrap_unchecked();
  }
  // As get_or_init with `f()` returning Result<T, E>; an error is returned
  // and the cell stays empty.
  template <class F>
  auto get_or_try_init(F&& f, Location loc = Location::caller())
      -> Result<const T*, typename std::invoke_result_t<F>::error_type> {
    if (full_) return Ok(static_cast<const T*>(&value_));
    auto r = f();
    if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
    if (full_) panicking::panic("reentrant init", loc);
    fill(std::move(r).unwrap_unchecked());
    return Ok(static_cast<const T*>(&value_));
  }
  // Moves the value out, leaving the cell empty (and settable again).
  Option<T> take() {
    if (!full_) return None;
    Option<T> out(std::move(value_));
    value_.~T();
    full_ = false;
    return out;
  }
  // Consumes the cell: its value, or None.
  Option<T> into_inner() && { return take(); }
  Option<T> into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

  friend bool operator==(const OnceCell& a, const OnceCell& b)
    requires requires(const T& x) { x == x; }
  {
    return a.get() == b.get();
  }

 private:
  void fill(T&& v) const {
    ::new (static_cast<void*>(&value_)) T(std::move(v));
    full_ = true;
  }
  mutable bool full_;
  struct Empty {};
  union {
    Empty empty_;
    mutable T value_;
  };
};

}  // namespace ktl

namespace ktl::fmt {
template <>
struct Debug<::ktl::detail::Uninit> {
  static Result fmt(const ::ktl::detail::Uninit&, Formatter& f) { return f.write_str("<uninit>"); }
};
template <class T>
  requires Implements<Debug, T>
struct Debug<OnceCell<T>> {
  // OnceCell(value), or OnceCell(<uninit>) while empty.
  static Result fmt(const OnceCell<T>& c, Formatter& f) {
    DebugTuple d = f.debug_tuple("OnceCell");
    auto v = c.get();
    if (v.is_some()) d.field(v.unwrap_unchecked());
    else d.field(::ktl::detail::Uninit{});
    return d.finish();
  }
};
}  // namespace ktl::fmt
