/*
 * Uses the destructor of a lazily created pthread key as a thread-exit hook: enable stores a
 * marker under the key, and pthreads then calls run as the thread ends.
 */
#include "ktl/system/sys/thread_local/guard.hpp"

#include <pthread.h>

#include "ktl/system/thread/current.hpp"

namespace ktl::sys::thread_local_ {

namespace {
pthread_key_t create(Dtor dtor) {
  pthread_key_t k;
  if (::pthread_key_create(&k, dtor) != 0) fatal("out of TLS keys");
  return k;
}
}  // namespace

usize LazyKey::lazy_init() {
  pthread_key_t k = create(dtor_);
  if (static_cast<usize>(k) == KEY_SENTVAL) {
    // Key 0 would read as "not created": take another and give 0 back.
    pthread_key_t k2 = create(dtor_);
    ::pthread_key_delete(k);
    if (static_cast<usize>(k2) == KEY_SENTVAL)
      fatal("assertion failed: key as usize != KEY_SENTVAL");
    k = k2;
  }
  usize expected = KEY_SENTVAL;
  if (key_.compare_exchange_strong(expected, static_cast<usize>(k), std::memory_order_release,
                                   std::memory_order_acquire))
    return static_cast<usize>(k);
  ::pthread_key_delete(k);
  // Another thread published its key first; the failed exchange left that key in expected.
  return expected;
}

namespace guard {

namespace {
constinit LazyKey KEY(&run);
}

void enable() {
  // The marker must be non-null, as pthreads skips null values. It is reset to null before run is
  // called, so enabling again during exit requests another round.
  usize k = KEY.force();
  ::pthread_setspecific(static_cast<pthread_key_t>(k), reinterpret_cast<void*>(usize{1}));
}

void run(void*) {
  destructors::run_list();
  thread::drop_current();
}

}  // namespace guard
}  // namespace ktl::sys::thread_local_
