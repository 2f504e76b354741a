// ktl::sync::Once: runs an initialiser exactly once across threads.
//
//   constinit ktl::sync::Once INIT;
//   INIT.call_once([] { setup(); });                  // later callers wait, then return
//   INIT.call_once_force([](const ktl::sync::OnceState& s) {
//     if (s.is_poisoned()) repair();                  // runs even after a panicked run
//   });
#pragma once
#include <type_traits>
#include <utility>

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/system/internal/sync/once/futex.hpp"

namespace ktl::sync {

// What a forcing initialiser learns: whether an earlier run panicked.
using OnceState = sys::sync::OnceState;

// Runs an initialiser once for all threads; a panicking run poisons it (call_once_force still
// runs).
class KTL_API Once {
 public:
  constexpr Once() = default;
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;

  // Runs `f()` if no run has completed; concurrent callers block until the
  // running one finishes. Panics with "Once instance has previously been
  // poisoned" if an earlier run panicked.
  template <class F>
  void call_once(F&& f, Location loc = Location::caller()) {
    if (inner_.is_completed()) [[likely]]
      return;
    auto body = [&f](OnceState&) { f(); };
    inner_.call(false, &trampoline<decltype(body)>, &body, loc);
  }
  // As call_once, but also runs after a panicked run; `f(const OnceState&)`
  // sees is_poisoned() then.
  template <class F>
  void call_once_force(F&& f) {
    if (inner_.is_completed()) [[likely]]
      return;
    auto body = [&f](OnceState& st) { f(static_cast<const OnceState&>(st)); };
    inner_.call(true, &trampoline<decltype(body)>, &body);
  }
  // The same, with the state writable (OnceState::poison makes the run
  // count as failed). Used by the OnceLock family.
  template <class F>
  void call_once_force_mut(F&& f) {
    if (inner_.is_completed()) [[likely]]
      return;
    inner_.call(true, &trampoline<std::remove_reference_t<F>>, &f);
  }
  // True once a run has completed successfully.
  bool is_completed() const { return inner_.is_completed(); }
  // Blocks until a run completed (forever if none ever starts). Panics on a
  // poisoned Once.
  void wait(Location loc = Location::caller()) {
    if (!inner_.is_completed()) inner_.wait(false, loc);
  }
  // As wait, but waits through poisoning for a forcing call to complete.
  void wait_force() {
    if (!inner_.is_completed()) inner_.wait(true);
  }

  // The platform state behind this Once (borrowed), for the lazy cells built on it.
  sys::sync::Once& raw() { return inner_; }
  const sys::sync::Once& raw() const { return inner_; }

 private:
  template <class F>
  static void trampoline(void* ctx, OnceState& st) {
    (*static_cast<F*>(ctx))(st);
  }
  sys::sync::Once inner_;
};

}  // namespace ktl::sync

namespace ktl::fmt {
template <>
struct Debug<sync::Once> {
  static Result fmt(const sync::Once&, Formatter& f) {
    return f.debug_struct("Once").finish_non_exhaustive();
  }
};
template <>
struct Debug<sync::OnceState> {
  static Result fmt(const sync::OnceState& s, Formatter& f) {
    bool p = s.is_poisoned();
    return f.debug_struct_field1_finish("OnceState", "poisoned", p);
  }
};
}  // namespace ktl::fmt
