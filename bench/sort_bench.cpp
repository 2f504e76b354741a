// Slice sorts against std::stable_sort, std::sort and boost's pdqsort, on
// 10^6 elements: random, sorted, reversed and few-distinct u64, and
// strings of 16 to 64 bytes.
#include <algorithm>
#include <boost/sort/pdqsort/pdqsort.hpp>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/support/pair.hpp"
#include "ktl/foundation/slice/sort.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/heap/vec.hpp"

namespace {
// The u64 benchmarks all run through run_u64, which takes a cached input, sorts one copy as a
// check and then times the given sort on a restored copy per iteration. The two string benchmarks
// keep the same order of check, restore and timed sort, but on their own cached strings. Inputs
// are built on first use from fixed seeds, so the sides of a pair sort identical data. The
// registrations at namespace scope tie a shape and a sort to a name, and sides meet in the report
// by sharing that name.
constexpr size_t N = 1'000'000;

enum class Shape { Random, Sorted, Reversed, FewDistinct };

const std::vector<uint64_t>& input(Shape s) {
  static std::vector<uint64_t> cache[4];
  // The enumerator values 0 to 3 index the cache directly, so a new shape needs a fifth slot here
  // as well as a case in the switch.
  auto& v = cache[int(s)];
  if (v.empty()) {
    std::mt19937_64 rng(42);
    v.resize(N);
    for (size_t i = 0; i < N; ++i) {
      switch (s) {
        case Shape::Random: v[i] = rng(); break;
        case Shape::Sorted: v[i] = i; break;
        case Shape::Reversed: v[i] = N - i; break;
        // Values fall in 0 to 15, so each one occurs about 62,500 times among the million
        // elements.
        case Shape::FewDistinct: v[i] = rng() % 16; break;
      }
    }
  }
  return v;
}

// Times `sort` on a fresh copy of the input each iteration; the copy is
// outside the timing. The result is checked against std::sort once.
template <class F>
void run_u64(benchmark::State& state, Shape s, F sort) {
  const std::vector<uint64_t>& in = input(s);
  std::vector<uint64_t> want = in;
  // Equal u64 values cannot be told apart, so the result of std::sort is the right reference for
  // the stable sorts too.
  std::sort(want.begin(), want.end());
  std::vector<uint64_t> v = in;
  sort(v);
  if (v != want) state.SkipWithError("wrong order");
  for (auto _ : state) {
    state.PauseTiming();
    // The previous pass left v sorted. Without this restore, every iteration after the first would
    // time already sorted input, whatever the shape.
    std::memcpy(v.data(), in.data(), N * sizeof(uint64_t));
    state.ResumeTiming();
    sort(v);
    benchmark::DoNotOptimize(v.data());
  }
}

auto ktl_stable = [](std::vector<uint64_t>& v) { ktl::sort(v); };
auto std_stable = [](std::vector<uint64_t>& v) { std::stable_sort(v.begin(), v.end()); };
auto ktl_unstable = [](std::vector<uint64_t>& v) { ktl::sort_unstable(v); };
auto std_unstable = [](std::vector<uint64_t>& v) { std::sort(v.begin(), v.end()); };
auto pdq = [](std::vector<uint64_t>& v) { boost::sort::pdqsort(v.begin(), v.end()); };

// The inner lambda captures nothing, yet it can name fn because the sort lambdas above are
// variables at namespace scope.
#define SORT_PAIR(name, shape, impl, fn) \
  KTL_BENCH_PAIR(name, impl, [](benchmark::State& st) { run_u64(st, shape, fn); })

}  // namespace

SORT_PAIR(stable_random_u64, Shape::Random, ktl, ktl_stable);
SORT_PAIR(stable_random_u64, Shape::Random, std, std_stable);
SORT_PAIR(stable_sorted_u64, Shape::Sorted, ktl, ktl_stable);
SORT_PAIR(stable_sorted_u64, Shape::Sorted, std, std_stable);
SORT_PAIR(stable_reversed_u64, Shape::Reversed, ktl, ktl_stable);
SORT_PAIR(stable_reversed_u64, Shape::Reversed, std, std_stable);
SORT_PAIR(stable_few_distinct_u64, Shape::FewDistinct, ktl, ktl_stable);
SORT_PAIR(stable_few_distinct_u64, Shape::FewDistinct, std, std_stable);

SORT_PAIR(unstable_random_u64, Shape::Random, ktl, ktl_unstable);
SORT_PAIR(unstable_random_u64, Shape::Random, std, std_unstable);
SORT_PAIR(unstable_random_u64, Shape::Random, pdqsort, pdq);
SORT_PAIR(unstable_sorted_u64, Shape::Sorted, ktl, ktl_unstable);
SORT_PAIR(unstable_sorted_u64, Shape::Sorted, std, std_unstable);
SORT_PAIR(unstable_sorted_u64, Shape::Sorted, pdqsort, pdq);
SORT_PAIR(unstable_reversed_u64, Shape::Reversed, ktl, ktl_unstable);
SORT_PAIR(unstable_reversed_u64, Shape::Reversed, std, std_unstable);
SORT_PAIR(unstable_few_distinct_u64, Shape::FewDistinct, ktl, ktl_unstable);
SORT_PAIR(unstable_few_distinct_u64, Shape::FewDistinct, std, std_unstable);
SORT_PAIR(unstable_few_distinct_u64, Shape::FewDistinct, pdqsort, pdq);

// Strings of 16 to 64 random lowercase bytes: ktl::String (moved by its
// bytes) against std::string, each sorted by its own byte order.
namespace {
const std::vector<std::string>& string_input() {
  static std::vector<std::string> v;
  if (v.empty()) {
    std::mt19937_64 rng(7);
    v.resize(N);
    for (auto& s : v) {
      // The remainder is 0 to 48, which gives lengths of 16 to 64.
      s.resize(16 + rng() % 49);
      for (char& c : s) c = char('a' + rng() % 26);
    }
  }
  return v;
}

void ktl_strings(benchmark::State& state) {
  const auto& in = string_input();
  std::vector<std::string> want = in;
  std::sort(want.begin(), want.end());
  // Builds a new vector from the std::string input on each call. Reserving N slots first means the
  // pushes do not have to grow the buffer.
  auto fresh = [&] {
    ktl::Vec<ktl::String> v = ktl::Vec<ktl::String>::with_capacity(N);
    for (const auto& s : in) v.push(ktl::String::from(ktl::str::from_utf8_unchecked(s)));
    return v;
  };
  ktl::Vec<ktl::String> v = fresh();
  ktl::sort_unstable(v);
  // Samples every 997th position, from 0 to 999,991, which makes 1004 comparisons instead of a
  // million.
  for (size_t i = 0; i < N; i += 997)
    if (v[i].as_str().sv() != want[i]) state.SkipWithError("wrong order");
  for (auto _ : state) {
    state.PauseTiming();
    // Both the rebuild and the replacement of the sorted vector happen while the clock is paused,
    // so only the sort is timed.
    v = fresh();
    state.ResumeTiming();
    ktl::sort_unstable(v);
    benchmark::DoNotOptimize(v.as_ptr());
  }
}
void std_strings(benchmark::State& state) {
  const auto& in = string_input();
  std::vector<std::string> want = in;
  std::sort(want.begin(), want.end());
  std::vector<std::string> v = in;
  std::sort(v.begin(), v.end());
  if (v != want) state.SkipWithError("wrong order");
  for (auto _ : state) {
    state.PauseTiming();
    v = in;
    state.ResumeTiming();
    std::sort(v.begin(), v.end());
    benchmark::DoNotOptimize(v.data());
  }
}
}  // namespace

KTL_BENCH_PAIR(unstable_strings_16_64, ktl, ktl_strings);
KTL_BENCH_PAIR(unstable_strings_16_64, std, std_strings);
