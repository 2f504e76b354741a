// Vec<u64> push against std::vector<uint64_t>::push_back.
#include <vector>

#include "bench/support/pair.hpp"
#include "ktl/heap/vec.hpp"

namespace {
// The values pushed are the indices themselves, so element N - 1 must read back as N - 1.
constexpr size_t N = 1'000'000;

// Builds the vector from empty in each iteration, so the growth steps and the final free are timed
// along with the pushes.
void ktl_push(benchmark::State& state) {
  for (auto _ : state) {
    ktl::Vec<ktl::u64> v;
    for (size_t i = 0; i < N; ++i) v.push(i);
    // Makes the buffer's address count as used, so the compiler can't drop the vector and its
    // stores.
    benchmark::DoNotOptimize(v.as_ptr());
    // Runs inside the timed loop, but costs a few reads against a million pushes.
    if (v.len() != N || v[N - 1] != N - 1) state.SkipWithError("wrong contents");
  }
}
// Mirrors ktl_push step by step; change both together, or the two times stop being comparable.
void std_push(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint64_t> v;
    for (size_t i = 0; i < N; ++i) v.push_back(i);
    benchmark::DoNotOptimize(v.data());
    if (v.size() != N || v[N - 1] != N - 1) state.SkipWithError("wrong contents");
  }
}
}  // namespace

KTL_BENCH_PAIR(vec_push_1e6_u64, ktl, ktl_push);
KTL_BENCH_PAIR(vec_push_1e6_u64, std, std_push);

// The push fast path alone: capacity reserved up front, so neither side
// reallocates inside the loop.
namespace {
void ktl_push_reserved(benchmark::State& state) {
  for (auto _ : state) {
    ktl::Vec<ktl::u64> v;
    // The reservation is inside the timed loop too, so one allocation per iteration is still part
    // of the result.
    v.reserve(N);
    for (size_t i = 0; i < N; ++i) v.push(i);
    benchmark::DoNotOptimize(v.as_ptr());
    if (v.len() != N || v[N / 2] != N / 2 || v[N - 1] != N - 1) state.SkipWithError("wrong contents");
  }
}
void std_push_reserved(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint64_t> v;
    v.reserve(N);
    for (size_t i = 0; i < N; ++i) v.push_back(i);
    benchmark::DoNotOptimize(v.data());
    if (v.size() != N || v[N / 2] != N / 2 || v[N - 1] != N - 1) state.SkipWithError("wrong contents");
  }
}
// Many short vectors: growth from empty dominates (8 -> 16 -> 32 -> 64).
void ktl_push_small(benchmark::State& state) {
  for (auto _ : state) {
    ktl::u64 sum = 0;
    for (int k = 0; k < 1000; ++k) {
      ktl::Vec<ktl::u64> v;
      // With the capacities listed above, pushes 1, 9, 17 and 33 allocate, and the last capacity
      // of 64 holds all 50.
      for (ktl::u64 i = 0; i < 50; ++i) v.push(i);
      benchmark::DoNotOptimize(v.as_ptr());
      sum += v[49];
    }
    // The last element of each vector is 49, and 1000 of them add up to 49'000.
    if (sum != 49'000) state.SkipWithError("wrong contents");
  }
}
// Same workload as ktl_push_small, but the growth steps here are whatever the standard library
// chooses.
void std_push_small(benchmark::State& state) {
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int k = 0; k < 1000; ++k) {
      std::vector<uint64_t> v;
      for (uint64_t i = 0; i < 50; ++i) v.push_back(i);
      benchmark::DoNotOptimize(v.data());
      sum += v[49];
    }
    if (sum != 49'000) state.SkipWithError("wrong contents");
  }
}
}  // namespace

KTL_BENCH_PAIR(vec_push_reserved_1e6_u64, ktl, ktl_push_reserved);
KTL_BENCH_PAIR(vec_push_reserved_1e6_u64, std, std_push_reserved);
KTL_BENCH_PAIR(vec_push_50_u64_x1000, ktl, ktl_push_small);
KTL_BENCH_PAIR(vec_push_50_u64_x1000, std, std_push_small);
