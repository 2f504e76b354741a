#include "ktl/system/sys/sync/condvar/futex.hpp"

namespace ktl::sys::sync {

void Condvar::wait(Mutex& mutex) {
  // Read the counter before giving up the mutex: a notify after this point
  // changes it, and the sleep below then returns at once.
  u32 seq = futex.load(std::memory_order_relaxed);
  mutex.unlock();
  pal::unix::futex_wait(&futex, seq);
  mutex.lock();
}

}  // namespace ktl::sys::sync
