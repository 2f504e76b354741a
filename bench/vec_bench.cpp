// Vec<u64> push against std::vector<uint64_t>::push_back.
#include <vector>

#include "bench/support/pair.hpp"
#include "ktl/heap/vec.hpp"

namespace {
constexpr size_t N = 1'000'000;

void ktl_push(benchmark::State& state) {
  for (auto _ : state) {
    ktl::Vec<ktl::u64> v;
    for (size_t i = 0; i < N; ++i) v.push(i);
    benchmark::DoNotOptimize(v.as_ptr());
    if (v.len() != N || v[N - 1] != N - 1) state.SkipWithError("wrong contents");
  }
}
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
