/*
 * Holds one thread id in a process-wide atomic, where 0 means none recorded, so earlier reads give
 * None.
 */
#include "ktl/system/thread/main_thread.hpp"

#include <atomic>

namespace ktl::thread {

namespace {
std::atomic<u64> MAIN{0};
}

void set_main_thread(ThreadId id) { MAIN.store(id.as_u64(), std::memory_order_relaxed); }

Option<ThreadId> main_thread() {
  u64 v = MAIN.load(std::memory_order_relaxed);
  if (v == 0) return None;
  return ThreadId::from_u64(v);
}

}  // namespace ktl::thread
