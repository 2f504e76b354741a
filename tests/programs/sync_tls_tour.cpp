// Uses the locks, one-time cells and thread-locals through libktl.so and
// prints what it saw; thread_local_test checks the output.
#include <pthread.h>
#include <stdio.h>

#include "ktl/foundation/cell/cell.hpp"
#include "ktl/system/sync/barrier.hpp"
#include "ktl/system/sync/lazy_lock.hpp"
#include "ktl/system/sync/once_lock.hpp"
#include "ktl/system/sync/poison/condvar.hpp"
#include "ktl/system/sync/poison/mutex.hpp"
#include "ktl/system/sync/reentrant_lock.hpp"
#include "ktl/system/thread/local.hpp"

// Three workers and the main thread meet at a barrier, then the workers add to one locked total
// and to per-thread counters, while main joins them and prints the results. A last thread touches
// two thread-locals whose destructors print as it ends. Moved-from values stay silent, so one drop
// line appears for each value that was really kept.
struct Noisy {
  int id;
  bool live = true;
  explicit Noisy(int i) : id(i) {}
  Noisy(Noisy&& o) noexcept : id(o.id) { o.live = false; }
  ~Noisy() {
    if (live) printf("drop %d\n", id);
  }
};

KTL_THREAD_LOCAL(HITS, ktl::Cell<int>, ktl::Cell<int>(0));
KTL_THREAD_LOCAL(FIRST, Noisy, Noisy(1));
KTL_THREAD_LOCAL(SECOND, Noisy, Noisy(2));

constinit ktl::sync::Mutex<long> TOTAL(0);
constinit ktl::sync::Condvar DONE;
// Four is the three workers plus main. With any higher count they would all wait for ever.
constinit ktl::sync::Barrier START(4);
constinit ktl::sync::OnceLock<int> CONFIG;
constinit ktl::sync::LazyLock<int> SQUARE([] { return 12 * 12; });
constinit ktl::sync::ReentrantLock<int> OUT(0);

void* worker(void*) {
  START.wait();
  for (int i = 0; i < 10000; ++i) {
    // Needs no lock, as each thread has its own HITS. Main never adds to its copy, so it prints 0.
    HITS.set(HITS.get() + 1);
    *TOTAL.lock().unwrap() += CONFIG.get_or_init([] { return 1; }) + *SQUARE - 144;
  }
  DONE.notify_all();
  return nullptr;
}

int main() {
  pthread_t ts[3];
  for (auto& t : ts) pthread_create(&t, nullptr, worker, nullptr);
  START.wait();
  for (auto& t : ts) pthread_join(t, nullptr);
  // The workers are already joined and each turn added 1 + 144 - 144 = 1, so the total is 3 *
  // 10000 = 30000. The condition is false at once and the wait does not block.
  auto g = DONE.wait_while(TOTAL.lock().unwrap(), [](long& v) { return v < 30000; }).unwrap();
  printf("total %ld\n", *g);
  {
    // The same thread locks twice on purpose; an ordinary mutex could deadlock on the second call.
    auto a = OUT.lock();
    auto b = OUT.lock();
    printf("reentrant %d\n", *b);
  }
  printf("main hits %d\n", HITS.get());
  pthread_t t;
  pthread_create(&t, nullptr, [](void*) -> void* {
    FIRST.with([](const Noisy&) {});
    SECOND.with([](const Noisy&) {});
    return nullptr;
  }, nullptr);
  // Thread-local destructors run before the join returns, so their lines are in the buffer before
  // the flush.
  pthread_join(t, nullptr);
  fflush(stdout);
  return 0;
}
