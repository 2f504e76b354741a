// One thread locks and unlocks an uncontended lock 1000 times per
// iteration, for ktl's Mutex, pthread and std::mutex; the count is checked.
#pragma once
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <mutex>

#include "ktl/system/sync/poison/mutex.hpp"

namespace {

constexpr int UNCONTENDED_OPS = 1000;

void mutex_uncontended_ktl(benchmark::State& state) {
  static ktl::sync::Mutex<ktl::u64> m(0);
  *m.lock().unwrap() = 0;
  ktl::u64 rounds = 0;
  for (auto _ : state) {
    for (int i = 0; i < UNCONTENDED_OPS; ++i) *m.lock().unwrap() += 1;
    ++rounds;
  }
  if (*m.lock().unwrap() != rounds * UNCONTENDED_OPS) state.SkipWithError("wrong count");
}
void mutex_uncontended_pthread(benchmark::State& state) {
  static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  static ktl::u64 v = 0;
  v = 0;
  ktl::u64 rounds = 0;
  for (auto _ : state) {
    for (int i = 0; i < UNCONTENDED_OPS; ++i) {
      pthread_mutex_lock(&m);
      v += 1;
      benchmark::ClobberMemory();
      pthread_mutex_unlock(&m);
    }
    ++rounds;
  }
  if (v != rounds * UNCONTENDED_OPS) state.SkipWithError("wrong count");
}
void mutex_uncontended_std(benchmark::State& state) {
  static std::mutex m;
  static ktl::u64 v = 0;
  v = 0;
  ktl::u64 rounds = 0;
  for (auto _ : state) {
    for (int i = 0; i < UNCONTENDED_OPS; ++i) {
      std::lock_guard<std::mutex> g(m);
      v += 1;
      benchmark::ClobberMemory();
    }
    ++rounds;
  }
  if (v != rounds * UNCONTENDED_OPS) state.SkipWithError("wrong count");
}

}  // namespace
