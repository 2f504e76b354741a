/*
 * Blocks callers in groups: the last arrival resets the count, advances the generation and wakes
 * the others.
 */
#include "ktl/system/sync/barrier.hpp"

namespace ktl::sync {

BarrierWaitResult Barrier::wait() {
  auto g = lock_.lock();
  usize local_gen = g->generation_id;
  g->count += 1;
  if (g->count < num_threads_) {
    // Tests the generation, because the count is already reset when waiters wake.
    cvar_.wait_while(g, [local_gen](BarrierState& s) { return s.generation_id == local_gen; });
    return BarrierWaitResult(false);
  }
  g->count = 0;
  g->generation_id += 1;  // wraps
  cvar_.notify_all();
  return BarrierWaitResult(true);
}

}  // namespace ktl::sync
