// The futex parker: one 32-bit word per thread that its owner sleeps on
// and any thread can set.
//
//   ktl::sys::sync::Parker p;   // EMPTY
//   p.unpark();                 // NOTIFIED: the next park returns at once
//   p.park();                   // consumes the token
//   p.park_timeout(ktl::time::Duration::from_millis(5));
#pragma once
#include "ktl/foundation/internal/atomic.hpp"

#include "ktl/foundation/time/duration.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/system/internal/pal/unix/futex.hpp"
#include "ktl/system/internal/sync/lock_ops.hpp"

namespace ktl::sys::sync {

class KTL_API Parker {
 public:
  // The word read as a signed number.
  static constexpr i32 EMPTY = 0;
  static constexpr i32 NOTIFIED = 1;
  static constexpr i32 PARKED = -1;

  constexpr Parker() : state_(static_cast<u32>(EMPTY)) {}
  Parker(const Parker&) = delete;
  Parker& operator=(const Parker&) = delete;

  // Blocks until a token is available and consumes it. Only the owning
  // thread may park.
  void park() {
    // EMPTY -> PARKED or NOTIFIED -> EMPTY.
    if (state_.fetch_sub(1, ktl::MemoryOrder::acquire) == static_cast<u32>(NOTIFIED)) return;
    ::ktl::sync::detail::lock_op(::ktl::sync::detail::LockOp::Park, this);
  }
  // As park, giving up after `timeout` (a token that arrived meanwhile is
  // consumed; callers cannot tell the two outcomes apart).
  void park_timeout(time::Duration timeout) {
    if (state_.fetch_sub(1, ktl::MemoryOrder::acquire) == static_cast<u32>(NOTIFIED)) return;
    (void)::ktl::sync::detail::timed_wait(::ktl::sync::detail::TimedWaitOp::Park, this, nullptr,
                                          Option<time::Duration>(timeout));
  }
  // Makes a token available and wakes the owner if it sleeps. Several
  // unparks before a park leave one token.
  void unpark() {
    if (state_.exchange(static_cast<u32>(NOTIFIED), ktl::MemoryOrder::release) ==
        static_cast<u32>(PARKED)) [[unlikely]]
      ::ktl::sync::detail::lock_op(::ktl::sync::detail::LockOp::FutexWake, &state_);
  }

  // The current state (tests and diagnostics).
  i32 state() const { return static_cast<i32>(state_.load(ktl::MemoryOrder::relaxed)); }

 private:
  friend void ::ktl::sync::detail::lock_op(::ktl::sync::detail::LockOp, void*, u32);
  friend bool ::ktl::sync::detail::timed_wait(::ktl::sync::detail::TimedWaitOp, void*, void*,
                                              const Option<time::Duration>&);
  KTL_COLD void park_slow();
  KTL_COLD void park_timeout_slow(time::Duration timeout);
  pal::unix::Futex state_;
};

}  // namespace ktl::sys::sync
