// The bare futex Once: one 32-bit word, state in bits 0-1, QUEUED in bit 2.
// COMPLETE is 0, so the completed test is a single compare with zero.
//
//   constinit ktl::sys::sync::Once once;
//   if (!once.is_completed())
//     once.call(false, [](void*, ktl::sys::sync::OnceState&) { init(); }, nullptr);
#pragma once
#include "ktl/foundation/internal/atomic.hpp"

#include "ktl/foundation/panicking/location.hpp"
#include "ktl/system/internal/pal/unix/futex.hpp"
#include "ktl/system/internal/sync/lock_ops.hpp"

namespace ktl::sys::sync {

// Handed to an initialiser: whether the Once was poisoned when this run
// started, and the state to publish when it returns.
struct KTL_API OnceState {
  bool poisoned;
  u32 set_state_to;

  bool is_poisoned() const { return poisoned; }
  // Publish POISONED instead of COMPLETE (a fallible initialiser failed).
  inline void poison();
};

class KTL_API Once {
 public:
  static constexpr u32 COMPLETE = 0;
  static constexpr u32 RUNNING = 1;
  static constexpr u32 POISONED = 2;
  static constexpr u32 INCOMPLETE = 3;
  static constexpr u32 STATE_MASK = 3;
  static constexpr u32 QUEUED = 4;  // someone sleeps on the word

  using InitFn = void (*)(void* ctx, OnceState& state);

  constexpr Once() : state_and_queued(INCOMPLETE) {}
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;

  bool is_completed() const { return state_and_queued.load(ktl::MemoryOrder::acquire) == COMPLETE; }

  // The slow path of call_once: runs `f(ctx, state)` exactly once unless it
  // fails. Panics with "Once instance has previously been poisoned" on a
  // poisoned Once unless `ignore_poisoning`.
  void call(bool ignore_poisoning, InitFn f, void* ctx, Location loc = Location::caller()) {
    ::ktl::sync::detail::once_slow(*this, ignore_poisoning, f, ctx, loc);
  }
  // Blocks until complete (also on a Once nobody has started). Panics on a
  // poisoned Once unless `ignore_poisoning`.
  void wait(bool ignore_poisoning, Location loc = Location::caller()) {
    ::ktl::sync::detail::once_slow(*this, ignore_poisoning, nullptr, nullptr, loc);
  }
  // Their bodies, reached through sync::detail::once_slow.
  KTL_COLD void call_body(bool ignore_poisoning, InitFn f, void* ctx, Location loc);
  KTL_COLD void wait_body(bool ignore_poisoning, Location loc);

  // With exclusive access: back to INCOMPLETE (OnceLock::take).
  void reset_incomplete() { state_and_queued.store(INCOMPLETE, ktl::MemoryOrder::relaxed); }
  // With exclusive access: the state bits.
  u32 state_unsynchronized() const {
    return state_and_queued.load(ktl::MemoryOrder::relaxed) & STATE_MASK;
  }

  pal::unix::Futex state_and_queued;
};

inline void OnceState::poison() { set_state_to = Once::POISONED; }

// Publishes a state when dropped and wakes sleepers if any were queued.
// Made as POISONED, so an initialiser that unwinds leaves the Once poisoned.
class CompletionGuard {
 public:
  explicit CompletionGuard(pal::unix::Futex& word)
      : state_and_queued_(word), set_state_on_drop_to(Once::POISONED) {}
  CompletionGuard(const CompletionGuard&) = delete;
  ~CompletionGuard() {
    u32 prev = state_and_queued_.exchange(set_state_on_drop_to, ktl::MemoryOrder::release);
    if (prev & Once::QUEUED)
      ::ktl::sync::detail::lock_op(::ktl::sync::detail::LockOp::FutexWakeAll, &state_and_queued_);
  }

 private:
  pal::unix::Futex& state_and_queued_;

 public:
  u32 set_state_on_drop_to;
};

}  // namespace ktl::sys::sync
