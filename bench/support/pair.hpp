// Registers one side of a ktl/peer pair: KTL_BENCH_PAIR(vec_push, ktl, fn).
#pragma once
#include <benchmark/benchmark.h>

#define KTL_BENCH_CAT2(a, b) a##b
#define KTL_BENCH_CAT(a, b) KTL_BENCH_CAT2(a, b)
#define KTL_BENCH_PAIR(pair, impl, fn)                                                \
  static benchmark::internal::Benchmark* KTL_BENCH_CAT(ktl_bench_reg_, __LINE__) = \
      benchmark::RegisterBenchmark(#pair "/" #impl, fn)
