// BTreeMap<u64, u64> against std::map and absl::btree_map with 10^6 random
// keys: insertion, lookup, in-order iteration, and heap bytes per element.
#include <absl/container/btree_map.h>
#include <malloc.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "bench/support/pair.hpp"
#include "ktl/heap/collections/btree/map.hpp"

namespace {
constexpr size_t N = 1'000'000;
using KtlMap = ktl::BTreeMap<uint64_t, uint64_t>;
using StdMap = std::map<uint64_t, uint64_t>;
using AbslMap = absl::btree_map<uint64_t, uint64_t>;

const std::vector<uint64_t>& keys() {
  static std::vector<uint64_t> k;
  if (k.empty()) {
    // The fixed seed gives the same keys on each run. The checks expect N distinct keys, since a
    // repeated one would leave a filled map with fewer than N elements.
    std::mt19937_64 rng(1);
    k.resize(N);
    for (auto& x : k) x = rng();
  }
  return k;
}
// The same keys in another random order, for lookups.
const std::vector<uint64_t>& probe_keys() {
  static std::vector<uint64_t> k;
  if (k.empty()) {
    k = keys();
    std::shuffle(k.begin(), k.end(), std::mt19937_64(2));
  }
  return k;
}
// Sum of the values that fill stores. Unsigned addition wraps and does not depend on order, so
// both the walk in key order and the shuffled lookups can be compared with it.
uint64_t expected_sum() {
  uint64_t s = 0;
  for (uint64_t k : keys()) s += k ^ 0x5555;
  return s;
}

// Overload resolution prefers this non-template over the template below, so fill can call put for
// all three map types.
void put(KtlMap& m, uint64_t k, uint64_t v) { m.insert(k, v); }
template <class M>
void put(M& m, uint64_t k, uint64_t v) { m.insert_or_assign(k, v); }

template <class M>
void fill(M& m) {
  for (uint64_t k : keys()) put(m, k, k ^ 0x5555);
}
template <class M>
size_t size_of(const M& m) {
  if constexpr (requires { m.len(); }) return m.len(); else return m.size();
}
// A missing key yields 0 here and in the template below, which lets bm_lookup use one test for
// both.
uint64_t find(const KtlMap& m, uint64_t k) {
  auto v = m.get(k);
  return v.is_some() ? *v : 0;
}
template <class M>
uint64_t find(const M& m, uint64_t k) {
  auto it = m.find(k);
  return it != m.end() ? it->second : 0;
}
template <class M>
uint64_t walk(const M& m) {
  uint64_t s = 0;
  for (const auto& [k, v] : m) s += v;
  return s;
}
template <class M>
const M& built() {
  // One map per type M, filled on first use and then shared by the lookup and iteration
  // benchmarks, so neither may change it.
  static M m;
  if (size_of(m) == 0) fill(m);
  return m;
}

template <class M>
void bm_insert(benchmark::State& state) {
  {
    M m;
    fill(m);
    if (size_of(m) != N || walk(m) != expected_sum()) state.SkipWithError("wrong contents");
  }
  for (auto _ : state) {
    M m;
    fill(m);
    benchmark::DoNotOptimize(&m);
    state.PauseTiming();
    // Emptying the map while the clock is stopped keeps the teardown out of the insertion time;
    // the destructor then meets an empty map.
    m.clear();
    state.ResumeTiming();
  }
}
template <class M>
void bm_lookup(benchmark::State& state) {
  const M& m = built<M>();
  uint64_t check = 0;
  for (uint64_t k : probe_keys()) check += find(m, k);
  // The second test covers a miss: 12345 is not expected among the keys, so find must give 0.
  if (check != expected_sum() || find(m, 12345) != 0) state.SkipWithError("wrong lookups");
  for (auto _ : state) {
    uint64_t s = 0;
    for (uint64_t k : probe_keys()) s += find(m, k);
    benchmark::DoNotOptimize(s);
  }
}
template <class M>
void bm_iterate(benchmark::State& state) {
  const M& m = built<M>();
  if (walk(m) != expected_sum()) state.SkipWithError("wrong walk");
  for (auto _ : state) benchmark::DoNotOptimize(walk(m));
}
// Heap bytes in use per element (malloc's own accounting, headers
// included), reported as the "time" so the ratio line compares it.
template <class M>
void bm_memory(benchmark::State& state) {
  for (auto _ : state) {
    size_t before = mallinfo2().uordblks;
    M* m = new M;
    fill(*m);
    size_t after = mallinfo2().uordblks;
    double per = double(after - before) / double(N);
    state.counters["bytes_per_elem"] = per;
    // Manual time is in seconds, so 40 bytes per element becomes 40e-9 and is shown as 40 ns.
    state.SetIterationTime(per * 1e-9);
    delete m;
  }
}

// MAP_BENCH(insert, ktl, KtlMap) registers bm_insert<KtlMap> under btree_insert_1e6_u64. M has to
// be an alias, because the comma in std::map<uint64_t, uint64_t> would split the macro argument.
#define MAP_BENCH(op, impl, M) KTL_BENCH_PAIR(btree_##op##_1e6_u64, impl, bm_##op<M>)
}  // namespace

MAP_BENCH(insert, ktl, KtlMap);
MAP_BENCH(insert, std_map, StdMap);
MAP_BENCH(insert, absl, AbslMap);
MAP_BENCH(lookup, ktl, KtlMap);
MAP_BENCH(lookup, std_map, StdMap);
MAP_BENCH(lookup, absl, AbslMap);
MAP_BENCH(iterate, ktl, KtlMap);
MAP_BENCH(iterate, std_map, StdMap);
MAP_BENCH(iterate, absl, AbslMap);

// The initialiser of this static does the registration before main. UseManualTime makes the
// library take the value from SetIterationTime in place of the clock.
static benchmark::internal::Benchmark* mem_ktl =
    benchmark::RegisterBenchmark("btree_bytes_per_elem_1e6_u64/ktl", bm_memory<KtlMap>)->UseManualTime()->Iterations(1);
static benchmark::internal::Benchmark* mem_std =
    benchmark::RegisterBenchmark("btree_bytes_per_elem_1e6_u64/std_map", bm_memory<StdMap>)->UseManualTime()->Iterations(1);
static benchmark::internal::Benchmark* mem_absl =
    benchmark::RegisterBenchmark("btree_bytes_per_elem_1e6_u64/absl", bm_memory<AbslMap>)->UseManualTime()->Iterations(1);
