#include "ktl/system/thread/current.hpp"


namespace ktl::thread {

namespace id {
constinit std::atomic<u64> COUNTER{0};
thread_local constinit u64 ID = 0;

ThreadId init_id() {
  ThreadId v = ThreadId::new_();
  ID = v.as_u64();
  return v;
}
}  // namespace id

ThreadId ThreadId::new_() {
  u64 last = id::COUNTER.load(std::memory_order_relaxed);
  for (;;) {
    if (last == ~u64{0})
      panicking::panic("failed to generate unique thread ID: bitspace exhausted");
    if (id::COUNTER.compare_exchange_weak(last, last + 1, std::memory_order_relaxed,
                                          std::memory_order_relaxed))
      return ThreadId(last + 1);
  }
}

// The current-thread slot lives with the thread handle; until a handle is
// stored for this thread there is nothing to release.
void drop_current() {}

}  // namespace ktl::thread
