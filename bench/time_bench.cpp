// Instant::now() and SystemTime::now() against a direct clock_gettime call.
#include <time.h>

#include "bench/support/pair.hpp"
#include "ktl/system/time.hpp"

namespace {

// Before timing, each ktl benchmark takes one reading and lets close_to compare it with a later
// reading of the expected clock; the libc side then times clock_gettime on that same clock. Only
// whole seconds are compared, so a difference of 0 or 1 passes: 10.9 s followed by 11.0 s gives 1.
bool close_to(const ktl::sys::pal::unix::Timespec& t, clockid_t clock) {
  struct timespec ref;
  clock_gettime(clock, &ref);
  long long d = static_cast<long long>(ref.tv_sec) - t.tv_sec();
  return d >= 0 && d <= 1;
}

void ktl_instant_now(benchmark::State& state) {
  // The argument is read before close_to takes its own time, so on this clock the difference
  // cannot be negative.
  if (!close_to(ktl::time::Instant::now().as_timespec(), CLOCK_MONOTONIC)) state.SkipWithError("wrong clock");
  for (auto _ : state) {
    ktl::time::Instant t = ktl::time::Instant::now();
    benchmark::DoNotOptimize(t);
  }
}
void libc_monotonic(benchmark::State& state) {
  for (auto _ : state) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Treats the filled struct as used, so the compiler must keep the result of each call.
    benchmark::DoNotOptimize(ts);
  }
}

void ktl_system_now(benchmark::State& state) {
  if (!close_to(ktl::time::SystemTime::now().as_timespec(), CLOCK_REALTIME)) state.SkipWithError("wrong clock");
  for (auto _ : state) {
    ktl::time::SystemTime t = ktl::time::SystemTime::now();
    benchmark::DoNotOptimize(t);
  }
}
void libc_realtime(benchmark::State& state) {
  for (auto _ : state) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    benchmark::DoNotOptimize(ts);
  }
}

}  // namespace

KTL_BENCH_PAIR(instant_now, ktl, ktl_instant_now);
KTL_BENCH_PAIR(instant_now, libc, libc_monotonic);
KTL_BENCH_PAIR(system_time_now, ktl, ktl_system_now);
KTL_BENCH_PAIR(system_time_now, libc, libc_realtime);
