// ktl::sync::Condvar: a condition variable for ktl::sync::Mutex guards.
// Spurious wake-ups happen: wait in a loop, or use wait_while.
//
//   auto g = m.lock().unwrap();
//   g = cv.wait_while(std::move(g), [](int& v) { return v == 0; }).unwrap();
//   auto [g2, res] = cv.wait_timeout(std::move(g), Duration::from_millis(10)).unwrap();
//   if (res.timed_out()) ...
#pragma once
#include <utility>

#include "ktl/foundation/time/duration.hpp"
#include "ktl/system/sync/poison.hpp"
#include "ktl/system/sync/poison/mutex.hpp"
#include "ktl/system/internal/sync/condvar/futex.hpp"

namespace ktl::sync {

namespace detail {
// CLOCK_MONOTONIC now, as a span since the clock's origin.
KTL_API time::Duration monotonic_now();
}  // namespace detail

// A condition variable for Mutex; waits give back the guard as a LockResult.
class KTL_API Condvar {
 public:
  constexpr Condvar() = default;
  Condvar(const Condvar&) = delete;
  Condvar& operator=(const Condvar&) = delete;

  // Releases the guard's mutex, sleeps until notified (or spuriously), and
  // locks again. Err (guard inside) when the mutex is poisoned on return.
  template <class T>
  LockResult<MutexGuard<T>> wait(MutexGuard<T> guard) {
    auto& h = detail::GuardAccess::hold(guard);
    h.flag->done(h.record);
    inner_.wait(*h.raw);
    return relocked(std::move(guard));
  }
  // Waits while `cond(T&)` holds; returns as soon as it is false.
  template <class T, class F>
  LockResult<MutexGuard<T>> wait_while(MutexGuard<T> guard, F&& cond) {
    while (cond(*guard)) {
      auto r = wait(std::move(guard));
      if (r.is_err()) return r;
      guard = std::move(r).unwrap_unchecked();
    }
    return Ok(std::move(guard));
  }
  // As wait, for at most `dur`. A duration too large for a deadline waits
  // without one.
  template <class T>
  LockResult<std::pair<MutexGuard<T>, WaitTimeoutResult>> wait_timeout(MutexGuard<T> guard,
                                                                       time::Duration dur) {
    auto& h = detail::GuardAccess::hold(guard);
    h.flag->done(h.record);
    bool woken = inner_.wait_timeout(*h.raw, dur);
    return pair_result(relocked(std::move(guard)), WaitTimeoutResult{!woken});
  }
  template <class T>
  LockResult<std::pair<MutexGuard<T>, WaitTimeoutResult>> wait_timeout_ms(MutexGuard<T> guard,
                                                                          u32 ms) {
    return wait_timeout(std::move(guard), time::Duration::from_millis(ms));
  }
  // Waits while `cond(T&)` holds, for at most `dur` in total. Only the
  // condition and the clock decide the result.
  template <class T, class F>
  LockResult<std::pair<MutexGuard<T>, WaitTimeoutResult>> wait_timeout_while(MutexGuard<T> guard,
                                                                             time::Duration dur,
                                                                             F&& cond) {
    time::Duration start = detail::monotonic_now();
    for (;;) {
      if (!cond(*guard)) return Ok(std::pair(std::move(guard), WaitTimeoutResult{false}));
      Option<time::Duration> left =
          dur.checked_sub(detail::monotonic_now().checked_sub(start).unwrap_or(time::Duration()));
      if (left.is_none()) return Ok(std::pair(std::move(guard), WaitTimeoutResult{true}));
      auto r = wait_timeout(std::move(guard), left.unwrap_unchecked());
      if (r.is_err()) return r;
      guard = std::move(std::move(r).unwrap_unchecked().first);
    }
  }
  // Wakes one waiting thread, or every one; a notification with nobody
  // waiting is lost (none is stored).
  void notify_one() { inner_.notify_one(); }
  void notify_all() { inner_.notify_all(); }

 private:
  template <class T>
  static LockResult<MutexGuard<T>> relocked(MutexGuard<T> guard) {
    auto& h = detail::GuardAccess::hold(guard);
    h.record = poison::Guard{panicking::panicking()};
    bool poisoned = h.flag->get();
    return poison::map_result(poisoned, std::move(guard));
  }
  template <class G>
  static LockResult<std::pair<G, WaitTimeoutResult>> pair_result(LockResult<G> r,
                                                                 WaitTimeoutResult w) {
    bool poisoned = r.is_err();
    G g = poisoned ? std::move(r).unwrap_err_unchecked().into_inner() : std::move(r).unwrap_unchecked();
    return poison::map_result(poisoned, std::pair<G, WaitTimeoutResult>(std::move(g), w));
  }
  sys::sync::Condvar inner_;
};

}  // namespace ktl::sync

namespace ktl::fmt {
template <>
struct Debug<sync::Condvar> {
  static Result fmt(const sync::Condvar&, Formatter& f) {
    return f.debug_struct("Condvar").finish_non_exhaustive();
  }
};
}  // namespace ktl::fmt
