// ktl::sync::OnceLock<T>: a value written once, shared between threads.
//
//   constinit ktl::sync::OnceLock<Config> CONFIG;
//   const Config& c = CONFIG.get_or_init([] { return load_config(); });
//   if (auto v = CONFIG.get(); v.is_some()) use(v.unwrap());
//   auto r = CONFIG.set(other);     // Err(other) when already filled
#pragma once
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/system/sync/once.hpp"
#include "ktl/system/sync/poison.hpp"

namespace ktl::sync {

// A value set at most once, shared by threads.
template <class T>
class OnceLock {
 public:
  constexpr OnceLock() : empty_() {}
  // A lock already holding `value`.
  explicit OnceLock(T value) : empty_() { (void)set(std::move(value)); }
  // A copy: holds a copy of `o`'s value if it has one, else empty.
  OnceLock(const OnceLock& o) requires std::is_copy_constructible_v<T> : empty_() {
    auto v = o.get();
    if (v.is_some()) (void)set(T(v.unwrap_unchecked()));
  }
  OnceLock& operator=(const OnceLock&) = delete;
  ~OnceLock() requires std::is_trivially_destructible_v<T> = default;
  ~OnceLock() {
    if (is_complete_unsync()) value_.~T();
  }

  // The value, if a run has completed.
  Option<const T&> get() const {
    if (once_.is_completed()) [[likely]]
      return Option<const T&>(value_);
    return None;
  }
  // Exclusive access: the value, if present.
  Option<T&> get_mut() {
    if (is_complete_unsync()) return Option<T&>(value_);
    return None;
  }
  // Blocks until a value is present.
  const T& wait() {
    once_.wait_force();
    return value_;
  }
  // Stores `value` if empty; otherwise gives it back in Err.
  Result<void, T> set(T value) {
    auto r = try_insert(std::move(value));
    if (r.is_err()) return Err(std::move(std::move(r).unwrap_err_unchecked().second));
    return Ok();
  }
  // Stores `value` if empty and returns the stored value; otherwise the
  // stored value with the rejected one.
  Result<const T*, std::pair<const T*, T>> try_insert(T value) {
    Option<T> offered(std::move(value));
    const T& stored = get_or_init([&offered] { return std::move(offered).unwrap_unchecked(); });
    if (offered.is_some())
      return Err(std::pair<const T*, T>(&stored, std::move(offered).unwrap_unchecked()));
    return Ok(&stored);
  }
  // The value, running `f()` to make it if empty. Concurrent callers wait for
  // the one running initialiser.
  template <class F>
  const T& get_or_init(F&& f) {
    if (once_.is_completed()) [[likely]]
      return value_;
    initialize([&]() -> Result<T, detail::Never> { return Ok(T(f())); });
    return value_;
  }
  // As get_or_init with `f()` returning Result<T, E>; an error is handed
  // back and leaves the lock empty (and usable).
  template <class F>
  auto get_or_try_init(F&& f) -> Result<const T*, typename std::invoke_result_t<F>::error_type> {
    using E = typename std::invoke_result_t<F>::error_type;
    if (once_.is_completed()) [[likely]]
      return Ok(static_cast<const T*>(&value_));
    Option<E> err = initialize(std::forward<F>(f));
    if (err.is_some()) return Err(std::move(err).unwrap_unchecked());
    return Ok(static_cast<const T*>(&value_));
  }
  // Exclusive access: moves the value out and leaves the lock empty.
  Option<T> take() {
    if (!is_complete_unsync()) return None;
    Option<T> out(std::move(value_));
    value_.~T();
    once_.raw().reset_incomplete();
    return out;
  }
  // Consumes the lock: the value, if one was set.
  Option<T> into_inner() && { return take(); }
  Option<T> into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

  friend bool operator==(const OnceLock& a, const OnceLock& b)
    requires requires(const T& x) { x == x; }
  {
    return a.get() == b.get();
  }

 private:
  bool is_complete_unsync() const { return once_.raw().state_unsynchronized() == sys::sync::Once::COMPLETE; }
  // Runs `f` under the Once; returns its error, if any (the run is then
  // poisoned so the next caller tries again).
  template <class F>
  auto initialize(F&& f) -> Option<typename std::invoke_result_t<F>::error_type> {
    using E = typename std::invoke_result_t<F>::error_type;
    Option<E> err;
    once_.call_once_force_mut([&](OnceState& st) {
      auto r = f();
      if (r.is_ok()) {
        ::new (static_cast<void*>(&value_)) T(std::move(r).unwrap_unchecked());
      } else {
        err = std::move(r).unwrap_err_unchecked();
        st.poison();
      }
    });
    return err;
  }

  Once once_;
  struct Empty {};
  union {
    Empty empty_;
    T value_;
  };
};

}  // namespace ktl::sync

namespace ktl::fmt {
template <class T>
  requires Implements<Debug, T>
struct Debug<sync::OnceLock<T>> {
  static Result fmt(const sync::OnceLock<T>& l, Formatter& f) {
    DebugTuple d = f.debug_tuple("OnceLock");
    auto v = l.get();
    if (v.is_some()) d.field(v.unwrap_unchecked());
    else d.field(sync::detail::UninitPlaceholder{});
    return d.finish();
  }
};
}  // namespace ktl::fmt
