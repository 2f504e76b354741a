#include "ktl/system/thread/scoped.hpp"
#include <atomic>

namespace ktl::thread {

namespace detail {
sync::Arc<ScopeData> new_scope_data() { return sync::Arc<ScopeData>::make(current_or_unnamed()); }
}  // namespace detail

void Scope::wait_all() const {
  // The scope's own handle is parked, not current(): it stays usable while
  // the thread's locals are being destroyed.
  while (data_->num_running_threads.load(std::memory_order_acquire) != 0) data_->main_thread.park();
}

}  // namespace ktl::thread

namespace ktl::fmt {
Result Debug<thread::Scope>::fmt(const thread::Scope& s, Formatter& f) {
  const thread::ScopeData& d = s.data();
  usize running = d.num_running_threads.load(std::memory_order_relaxed);
  bool panicked = d.a_thread_panicked.load(std::memory_order_relaxed);
  return f.debug_struct("Scope")
      .field("num_running_threads", running)
      .field("a_thread_panicked", panicked)
      .field("main_thread", d.main_thread)
      .finish_non_exhaustive();
}
}  // namespace ktl::fmt
