// ktl::sync::Barrier: a rendezvous for a fixed number of threads, reusable
// generation after generation. Built on the nonpoison locks, so a panic
// never poisons it.
//
//   constinit ktl::sync::Barrier B(3);
//   if (B.wait().is_leader()) ...        // exactly one of every 3 callers
#pragma once
#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/system/sync/nonpoison/condvar.hpp"
#include "ktl/system/sync/nonpoison/mutex.hpp"

namespace ktl::sync {

// What Barrier::wait returns: exactly one waiter of each round is the leader.
class BarrierWaitResult {
 public:
  // The result a waiter gets: `leader` for the one that completed the round.
  explicit BarrierWaitResult(bool leader) : is_leader_(leader) {}
  // True for the one thread that completed the generation.
  bool is_leader() const { return is_leader_; }

 private:
  bool is_leader_;
};

// Lets n threads wait until all of them have arrived, round after round.
class KTL_API Barrier {
 public:
  // A barrier for `n` threads; constexpr, so a constinit global needs no start-up code.
  constexpr explicit Barrier(usize n) : lock_(BarrierState{0, 0}), num_threads_(n) {}
  Barrier(const Barrier&) = delete;
  Barrier& operator=(const Barrier&) = delete;

  // Blocks until `n` threads have called wait in this generation. A barrier
  // for 0 or 1 threads never blocks.
  BarrierWaitResult wait();

 private:
  struct BarrierState {
    usize count;
    usize generation_id;
  };
  nonpoison::Mutex<BarrierState> lock_;
  nonpoison::Condvar cvar_;
  usize num_threads_;
};

}  // namespace ktl::sync

namespace ktl::fmt {
template <>
struct Debug<sync::Barrier> {
  static Result fmt(const sync::Barrier&, Formatter& f) {
    return f.debug_struct("Barrier").finish_non_exhaustive();
  }
};
template <>
struct Debug<sync::BarrierWaitResult> {
  static Result fmt(const sync::BarrierWaitResult& r, Formatter& f) {
    bool l = r.is_leader();
    return f.debug_struct_field1_finish("BarrierWaitResult", "is_leader", l);
  }
};
}  // namespace ktl::fmt
