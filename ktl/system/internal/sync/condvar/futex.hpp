// The bare futex condition variable: one 32-bit sequence counter. Waits
// take the bare mutex; spurious wake-ups are allowed.
//
//   m.lock();
//   while (!ready) cv.wait(m);
//   m.unlock();
#pragma once
#include "ktl/foundation/internal/atomic.hpp"

#include "ktl/foundation/time/duration.hpp"
#include "ktl/system/internal/pal/unix/futex.hpp"
#include "ktl/system/internal/sync/mutex/futex.hpp"

namespace ktl::sys::sync {

class KTL_API Condvar {
 public:
  constexpr Condvar() : futex(0) {}
  Condvar(const Condvar&) = delete;
  Condvar& operator=(const Condvar&) = delete;

  // Both always make the wake system call.
  void notify_one() {
    futex.fetch_add(1, ktl::MemoryOrder::relaxed);
    ::ktl::sync::detail::lock_op(::ktl::sync::detail::LockOp::FutexWake, &futex);
  }
  void notify_all() {
    futex.fetch_add(1, ktl::MemoryOrder::relaxed);
    ::ktl::sync::detail::lock_op(::ktl::sync::detail::LockOp::FutexWakeAll, &futex);
  }
  // The caller holds `mutex`; it is released while sleeping and held again
  // on return.
  void wait(Mutex& mutex) {
    (void)::ktl::sync::detail::timed_wait(::ktl::sync::detail::TimedWaitOp::Condvar, this, &mutex, None);
  }
  // As wait, giving up after `timeout`; false when timed out.
  bool wait_timeout(Mutex& mutex, const time::Duration& timeout) {
    return ::ktl::sync::detail::timed_wait(::ktl::sync::detail::TimedWaitOp::Condvar, this, &mutex,
                                           Option<time::Duration>(timeout));
  }
  // The one waiting routine, reached through sync::detail::timed_wait; false
  // when the timeout ran out.
  bool wait_optional_timeout(Mutex& mutex, const Option<time::Duration>& timeout);

  pal::unix::Futex futex;
};

}  // namespace ktl::sys::sync
