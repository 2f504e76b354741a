// BTreeMap's bulk changes against std::map: append of two interleaved maps
// of 100 000 random keys each (std::map::merge), and split_off of 200 000
// keys at the median (std: the upper nodes extracted and inserted with an
// end hint). The maps are rebuilt outside the timed part
// of every iteration.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "bench/support/pair.hpp"
#include "ktl/heap/collections/btree/map.hpp"

namespace {

constexpr size_t N = 100000;
using KtlMap = ktl::BTreeMap<uint64_t, uint64_t>;
using StdMap = std::map<uint64_t, uint64_t>;

// Two random key sets over the same span, so they interleave and share
// about one key in eight.
const std::vector<uint64_t>& keys(int which) {
  static std::vector<std::vector<uint64_t>> sets = [] {
    std::mt19937_64 rng(17);
    std::vector<std::vector<uint64_t>> s(2, std::vector<uint64_t>(N));
    for (auto& v : s)
      for (auto& x : v) x = rng() % (N * 8);
    return s;
  }();
  return sets[which];
}

template <class M>
M build(int which, uint64_t tag) {
  M m;
  for (uint64_t k : keys(which)) m.insert({k, k + tag});
  return m;
}
KtlMap build_ktl(int which, uint64_t tag) {
  KtlMap m;
  for (uint64_t k : keys(which)) m.insert(k, k + tag);
  return m;
}

void fail(const char* what) {
  std::fprintf(stderr, "btree_bulk_bench: %s\n", what);
  std::abort();
}
template <class A, class B>
bool same(const A& a, const B& b) {
  if (a.len() != b.size()) return false;
  auto j = b.begin();
  for (auto [k, v] : a) {
    if (k != j->first || v != j->second) return false;
    ++j;
  }
  return true;
}

// Append: on equal keys ktl takes the appended value (as insert does),
// std::map::merge keeps the target's; the check compares with that in mind.
void append_check() {
  static bool done = [] {
    KtlMap a = build_ktl(0, 0), b = build_ktl(1, 1);
    a.append(b);
    StdMap sa = build<StdMap>(0, 0), sb = build<StdMap>(1, 1);
    for (auto& [k, v] : sb) sa[k] = v;
    StdMap ma = build<StdMap>(0, 0), mb = build<StdMap>(1, 1);
    ma.merge(mb);
    if (!same(a, sa) || !b.is_empty() || ma.size() != sa.size()) fail("append gives another map");
    return true;
  }();
  (void)done;
}
void append_ktl(benchmark::State& st) {
  append_check();
  for (auto _ : st) {
    KtlMap a = build_ktl(0, 0), b = build_ktl(1, 1);
    auto t0 = std::chrono::steady_clock::now();
    a.append(b);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(a.len());
    st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
void append_std(benchmark::State& st) {
  append_check();
  for (auto _ : st) {
    StdMap a = build<StdMap>(0, 0), b = build<StdMap>(1, 1);
    auto t0 = std::chrono::steady_clock::now();
    a.merge(b);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(a.size());
    st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
KTL_BENCH_PAIR(btree_append_2x100k, ktl, append_ktl)->UseManualTime()->Unit(benchmark::kMillisecond);
KTL_BENCH_PAIR(btree_append_2x100k, std_map, append_std)->UseManualTime()->Unit(benchmark::kMillisecond);

// split_off at the median key of both key sets together.
uint64_t median_key() {
  std::vector<uint64_t> all = keys(0);
  all.insert(all.end(), keys(1).begin(), keys(1).end());
  std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
  return all[all.size() / 2];
}
KtlMap build_ktl_both() {
  KtlMap m = build_ktl(0, 0), b = build_ktl(1, 1);
  m.append(b);
  return m;
}
StdMap build_std_both() {
  StdMap m = build<StdMap>(0, 0);
  for (uint64_t k : keys(1)) m[k] = k + 1;
  return m;
}
// std::map's own way: the upper nodes move over one by one (extract, then
// insert at the end with a hint); nothing is allocated or copied.
StdMap std_split_off(StdMap& m, uint64_t key) {
  StdMap hi;
  for (auto at = m.lower_bound(key); at != m.end();) {
    auto next = std::next(at);
    hi.insert(hi.end(), m.extract(at));
    at = next;
  }
  return hi;
}
void split_check() {
  static bool done = [] {
    uint64_t k = median_key();
    KtlMap a = build_ktl_both();
    KtlMap ahi = a.split_off(k);
    StdMap s = build_std_both();
    StdMap shi = std_split_off(s, k);
    if (!same(a, s) || !same(ahi, shi) || a.is_empty() || ahi.is_empty()) fail("split_off gives other maps");
    return true;
  }();
  (void)done;
}
void split_ktl(benchmark::State& st) {
  split_check();
  uint64_t k = median_key();
  for (auto _ : st) {
    KtlMap m = build_ktl_both();
    auto t0 = std::chrono::steady_clock::now();
    KtlMap hi = m.split_off(k);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(hi.len());
    st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
void split_std(benchmark::State& st) {
  split_check();
  uint64_t k = median_key();
  for (auto _ : st) {
    StdMap m = build_std_both();
    auto t0 = std::chrono::steady_clock::now();
    StdMap hi = std_split_off(m, k);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(hi.size());
    st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
KTL_BENCH_PAIR(btree_split_off_200k, ktl, split_ktl)->UseManualTime()->Unit(benchmark::kMillisecond);
KTL_BENCH_PAIR(btree_split_off_200k, std_map, split_std)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
