// Locks and one-time initialisation against pthread and the C++ library.
#include <pthread.h>

#include <mutex>
#include <thread>
#include <vector>

#include "bench/support/mutex_uncontended.hpp"
#include "bench/support/pair.hpp"
#include "ktl/system/sync/once_lock.hpp"
#include "ktl/system/sync/poison/mutex.hpp"
#include "ktl/system/sync/poison/rwlock.hpp"

namespace {

// Threads have run before the uncontended pair is timed, whatever the
// order: glibc's locks take their bus-locked path from then on, and so does
// the library's Mutex. bench/sync_single_thread_bench.cpp times the pair in a
// process that never starts a thread.
void after_threads(benchmark::State& st, void (*body)(benchmark::State&)) {
  static bool started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)started;
  body(st);
}
void mutex_uncontended_threaded_ktl(benchmark::State& st) { after_threads(st, mutex_uncontended_ktl); }
void mutex_uncontended_threaded_pthread(benchmark::State& st) { after_threads(st, mutex_uncontended_pthread); }
void mutex_uncontended_threaded_std(benchmark::State& st) { after_threads(st, mutex_uncontended_std); }

// N threads each add PER times to a shared counter under the lock.
constexpr int PER_THREAD = 50'000;

template <class Body>
void run_threads(int n, Body body) {
  std::vector<std::thread> ts;
  for (int i = 0; i < n; ++i) ts.emplace_back(body);
  // Joining makes the workers' writes visible to the caller, which is why the pthread benchmarks
  // can read their data afterwards without the lock.
  for (auto& t : ts) t.join();
}

// The static mutex belongs to one instantiation, so the 4-thread and 8-thread runs use separate
// locks.
template <int N>
void counter_ktl(benchmark::State& state) {
  static ktl::sync::Mutex<ktl::u64> m(0);
  for (auto _ : state) {
    *m.lock().unwrap() = 0;
    run_threads(N, [] {
      for (int i = 0; i < PER_THREAD; ++i) *m.lock().unwrap() += 1;
    });
    // Four threads must reach 200,000 and eight must reach 400,000; a lower count means that
    // additions were lost.
    if (*m.lock().unwrap() != ktl::u64(N) * PER_THREAD) state.SkipWithError("wrong count");
  }
}
// The counter sits next to the lock word, as in the ktl Mutex.
struct PthreadCounter {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  ktl::u64 v = 0;
};

template <int N>
void counter_pthread(benchmark::State& state) {
  static PthreadCounter c;
  for (auto _ : state) {
    // No worker exists at this point, and starting a thread makes earlier writes visible to it, so
    // the reset needs no lock.
    c.v = 0;
    run_threads(N, [] {
      for (int i = 0; i < PER_THREAD; ++i) {
        pthread_mutex_lock(&c.m);
        c.v += 1;
        pthread_mutex_unlock(&c.m);
      }
    });
    if (c.v != ktl::u64(N) * PER_THREAD) state.SkipWithError("wrong count");
  }
}

// A short hold with work between holds: where the bounded spin pays off
// (the pure counter above is the worst case for spinning).
inline void busy(int k) {
  // Each pass is an empty compiler barrier. It keeps the loop from being removed, and the thread
  // stays on the CPU without calling into the system.
  for (int j = 0; j < k; ++j) benchmark::ClobberMemory();
}
// With 40 steps under the lock and 200 outside it, a thread holds the lock for about a sixth of
// its busy work. Four threads make 80,000 additions in all.
constexpr int HOLD_WORK = 40, GAP_WORK = 200, HOLD_PER_THREAD = 20'000;

void short_hold_ktl(benchmark::State& state) {
  static ktl::sync::Mutex<ktl::u64> m(0);
  for (auto _ : state) {
    *m.lock().unwrap() = 0;
    run_threads(4, [] {
      for (int i = 0; i < HOLD_PER_THREAD; ++i) {
        {
          // The named guard lives to the end of the inner block. Without that block the gap work
          // would run under the lock too, and the threads would almost never overlap.
          auto g = m.lock().unwrap();
          *g += 1;
          busy(HOLD_WORK);
        }
        busy(GAP_WORK);
      }
    });
    if (*m.lock().unwrap() != 4u * HOLD_PER_THREAD) state.SkipWithError("wrong count");
  }
}
void short_hold_pthread(benchmark::State& state) {
  static PthreadCounter c;
  for (auto _ : state) {
    c.v = 0;
    run_threads(4, [] {
      for (int i = 0; i < HOLD_PER_THREAD; ++i) {
        pthread_mutex_lock(&c.m);
        c.v += 1;
        busy(HOLD_WORK);
        pthread_mutex_unlock(&c.m);
        busy(GAP_WORK);
      }
    });
    if (c.v != 4u * HOLD_PER_THREAD) state.SkipWithError("wrong count");
  }
}

// 8 readers and 1 writer on a two-word record that must never be seen torn.
constexpr int READS = 50'000, WRITES = 5'000;
// The writer raises both words under one write lock, so a equals b whenever a reader is let in. A
// reader that sees them differ has overlapped a write.
struct Pair {
  ktl::u64 a, b;
};

void rwlock_ktl(benchmark::State& state) {
  static ktl::sync::RwLock<Pair> l(Pair{0, 0});
  for (auto _ : state) {
    *l.write().unwrap() = Pair{0, 0};
    // Atomic because eight readers may set it at once. The threads hold a reference to it, so they
    // must be joined before it leaves scope.
    std::atomic<bool> torn{false};
    std::vector<std::thread> ts;
    for (int r = 0; r < 8; ++r)
      ts.emplace_back([&] {
        for (int i = 0; i < READS; ++i) {
          // One guard covers both reads. Taking the lock once per word would let a write fall
          // between them and look like a torn record.
          auto g = l.read().unwrap();
          if (g->a != g->b) torn = true;
        }
      });
    ts.emplace_back([] {
      for (int i = 0; i < WRITES; ++i) {
        auto g = l.write().unwrap();
        g->a++;
        g->b++;
      }
    });
    for (auto& t : ts) t.join();
    // A single writer adds one 5,000 times to a freshly zeroed record, so after the join a must be
    // exactly 5,000.
    if (torn || l.read().unwrap()->a != WRITES) state.SkipWithError("wrong result");
  }
}
void rwlock_pthread(benchmark::State& state) {
  static pthread_rwlock_t l = PTHREAD_RWLOCK_INITIALIZER;
  static Pair v{0, 0};
  for (auto _ : state) {
    v = Pair{0, 0};
    std::atomic<bool> torn{false};
    std::vector<std::thread> ts;
    for (int r = 0; r < 8; ++r)
      ts.emplace_back([&] {
        for (int i = 0; i < READS; ++i) {
          pthread_rwlock_rdlock(&l);
          // Both words are read before the unlock; the comparison means nothing once the writer
          // can get in.
          if (v.a != v.b) torn = true;
          pthread_rwlock_unlock(&l);
        }
      });
    ts.emplace_back([] {
      for (int i = 0; i < WRITES; ++i) {
        pthread_rwlock_wrlock(&l);
        v.a++;
        v.b++;
        pthread_rwlock_unlock(&l);
      }
    });
    for (auto& t : ts) t.join();
    if (torn || v.a != WRITES) state.SkipWithError("wrong result");
  }
}

// The completed fast path: every call finds the value ready.
constexpr int ONCE_CALLS = 1000;

void once_ktl(benchmark::State& state) {
  // The cell is never reset, so the closure runs at most on the first call in the process, and the
  // rest take the ready path.
  static ktl::sync::OnceLock<ktl::u64> cell;
  ktl::u64 sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < ONCE_CALLS; ++i) {
      sum += cell.get_or_init([] { return ktl::u64(3); });
      benchmark::ClobberMemory();
    }
  }
  if (sum != ktl::u64(state.iterations()) * ONCE_CALLS * 3) state.SkipWithError("wrong sum");
}
void once_std(benchmark::State& state) {
  static std::once_flag flag;
  static ktl::u64 value = 0;
  ktl::u64 sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < ONCE_CALLS; ++i) {
      // Returning from call_once makes the write to value visible to this thread, so the plain
      // read after it needs no lock.
      std::call_once(flag, [] { value = 3; });
      sum += value;
      benchmark::ClobberMemory();
    }
  }
  // Each iteration adds 1000 times 3, so 10 iterations must give 30,000.
  if (sum != ktl::u64(state.iterations()) * ONCE_CALLS * 3) state.SkipWithError("wrong sum");
}

}  // namespace

KTL_BENCH_PAIR(mutex_uncontended_1000_threads_ran, ktl, mutex_uncontended_threaded_ktl);
KTL_BENCH_PAIR(mutex_uncontended_1000_threads_ran, pthread, mutex_uncontended_threaded_pthread);
KTL_BENCH_PAIR(mutex_uncontended_1000_threads_ran, std, mutex_uncontended_threaded_std);
KTL_BENCH_PAIR(mutex_counter_4_threads, ktl, counter_ktl<4>)->UseRealTime();
KTL_BENCH_PAIR(mutex_counter_4_threads, pthread, counter_pthread<4>)->UseRealTime();
KTL_BENCH_PAIR(mutex_counter_8_threads, ktl, counter_ktl<8>)->UseRealTime();
KTL_BENCH_PAIR(mutex_counter_8_threads, pthread, counter_pthread<8>)->UseRealTime();
KTL_BENCH_PAIR(mutex_short_hold_4_threads, ktl, short_hold_ktl)->UseRealTime();
KTL_BENCH_PAIR(mutex_short_hold_4_threads, pthread, short_hold_pthread)->UseRealTime();
KTL_BENCH_PAIR(rwlock_8_readers_1_writer, ktl, rwlock_ktl)->UseRealTime();
KTL_BENCH_PAIR(rwlock_8_readers_1_writer, pthread, rwlock_pthread)->UseRealTime();
KTL_BENCH_PAIR(once_lock_get_or_init_ready_1000, ktl, once_ktl);
KTL_BENCH_PAIR(once_lock_get_or_init_ready_1000, std, once_std);
