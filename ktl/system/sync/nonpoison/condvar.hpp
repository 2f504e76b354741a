// ktl::sync::nonpoison::Condvar: waits on a nonpoison MutexGuard, which it
// takes by reference and holds again on return.
//
//   auto g = m.lock();
//   cv.wait_while(g, [](int& v) { return v == 0; });
//   auto r = cv.wait_timeout(g, Duration::from_millis(5));   // WaitTimeoutResult
#pragma once
#include "ktl/foundation/time/duration.hpp"
#include "ktl/system/sync/nonpoison/mutex.hpp"
#include "ktl/system/sync/poison/condvar.hpp"
#include "ktl/system/internal/sync/condvar/futex.hpp"

namespace ktl::sync::nonpoison {

// A condition variable for nonpoison::Mutex.
class KTL_API Condvar {
 public:
  constexpr Condvar() = default;
  Condvar(const Condvar&) = delete;
  Condvar& operator=(const Condvar&) = delete;

  // Releases the guard's mutex, sleeps until notified (or spuriously), and
  // locks it again before returning; the guard stays the caller's.
  template <class T>
  void wait(MutexGuard<T>& guard) {
    inner_.wait(*::ktl::sync::detail::GuardAccess::hold(guard).raw);
  }
  // Waits while `cond(T&)` holds; returns as soon as it is false.
  template <class T, class F>
  void wait_while(MutexGuard<T>& guard, F&& cond) {
    while (cond(*guard)) wait(guard);
  }
  // As wait, for at most `dur` (or `ms` milliseconds): timed_out() when
  // the time ran out without a notification.
  template <class T>
  WaitTimeoutResult wait_timeout(MutexGuard<T>& guard, time::Duration dur) {
    // The inner wait returns false on timeout, hence the negation.
    return WaitTimeoutResult{!inner_.wait_timeout(*::ktl::sync::detail::GuardAccess::hold(guard).raw, dur)};
  }
  template <class T>
  WaitTimeoutResult wait_timeout_ms(MutexGuard<T>& guard, u32 ms) {
    return wait_timeout(guard, time::Duration::from_millis(ms));
  }
  // Waits while `cond(T&)` holds, for at most `dur` in total. Only the
  // condition and the clock decide the result.
  template <class T, class F>
  WaitTimeoutResult wait_timeout_while(MutexGuard<T>& guard, time::Duration dur, F&& cond) {
    // Taken once, so repeated wakeups share one time budget instead of restarting it.
    time::Duration start = sync::detail::monotonic_now();
    for (;;) {
      // Tested before the deadline: a condition that has cleared reports no timeout even when time
      // is up.
      if (!cond(*guard)) return WaitTimeoutResult{false};
      // With `dur` 5 ms, 2 ms elapsed leaves 3 ms to wait, while 6 ms elapsed gives None and a
      // timeout. A clock reading earlier than `start` counts as zero elapsed.
      Option<time::Duration> left = dur.checked_sub(
          sync::detail::monotonic_now().checked_sub(start).unwrap_or(time::Duration()));
      if (left.is_none()) return WaitTimeoutResult{true};
      (void)wait_timeout(guard, left.unwrap_unchecked());
    }
  }
  // Wakes one waiting thread, or every one; a notification with nobody
  // waiting is lost (none is stored).
  void notify_one() { inner_.notify_one(); }
  void notify_all() { inner_.notify_all(); }

 private:
  sys::sync::Condvar inner_;
};

}  // namespace ktl::sync::nonpoison

namespace ktl::fmt {
template <>
struct Debug<sync::nonpoison::Condvar> {
  static Result fmt(const sync::nonpoison::Condvar&, Formatter& f) {
    return f.debug_struct("Condvar").finish_non_exhaustive();
  }
};
}  // namespace ktl::fmt
