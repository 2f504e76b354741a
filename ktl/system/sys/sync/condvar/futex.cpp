#include "ktl/system/internal/sync/condvar/futex.hpp"
#include <atomic>

namespace ktl::sys::sync {

bool Condvar::wait_optional_timeout(Mutex& mutex, const Option<time::Duration>& timeout) {
  // Read the counter before giving up the mutex: a notify after this point
  // changes it, and the sleep below then returns at once.
  u32 seq = futex.load(std::memory_order_relaxed);
  mutex.unlock();
  bool woken = pal::unix::futex_wait(&futex, seq, timeout);
  mutex.lock();
  return woken;
}

}  // namespace ktl::sys::sync
