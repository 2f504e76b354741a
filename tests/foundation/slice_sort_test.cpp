/*
 * Checks ktl's stable and unstable slice sorts against the standard library and against properties
 * that must hold for any input. Generated key shapes are sorted at many lengths as integers,
 * records and strings, then compared with a std result. Other tests count comparisons, look at
 * ties, and try different ranges, comparators and large elements. The last group interrupts the
 * comparator or makes it inconsistent, and uses elements that count their own lives to show that
 * each one is still there exactly once. Random data comes from fixed seeds, so a failure can be
 * repeated.
 */
#include "ktl/foundation/slice/sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "ktl/heap/string.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/panic.hpp"
#include "ktl/system/panicking.hpp"

namespace {

using ktl::u64;
using ktl::usize;

// The input shapes every sort is checked on.
enum class Pattern { Random, Sorted, Reversed, Sawtooth, FewDistinct, AllEqual, DescendingWithTies };
// Listed by hand: a new Pattern value is not tested until it is added here as well as to the
// switch in keys.
constexpr Pattern kPatterns[] = {Pattern::Random,      Pattern::Sorted,   Pattern::Reversed,
                                 Pattern::Sawtooth,    Pattern::FewDistinct, Pattern::AllEqual,
                                 Pattern::DescendingWithTies};
// Includes empty and one-element input, and neighbours such as 32 and 33 or 64 and 65, where a
// sort may change its strategy.
constexpr usize kSizes[] = {0, 1, 2, 3, 7, 8, 15, 16, 17, 20, 31, 32, 33, 47, 48, 63, 64, 65, 100,
                            129, 513, 1000, 4096, 4097, 10000};

std::vector<u64> keys(Pattern p, usize n, u64 seed) {
  // The length is mixed into the seed, so each size gets its own sequence while every run repeats
  // the same data.
  std::mt19937_64 rng(seed * 7919 + n);
  std::vector<u64> out(n);
  for (usize i = 0; i < n; ++i) {
    switch (p) {
      case Pattern::Random: out[i] = rng(); break;
      case Pattern::Sorted: out[i] = i; break;
      case Pattern::Reversed: out[i] = n - i; break;
      case Pattern::Sawtooth: out[i] = i % 37; break;
      case Pattern::FewDistinct: out[i] = rng() % 5; break;
      case Pattern::AllEqual: out[i] = 42; break;
      // Descending, with pairs of equal keys: n = 6 gives 3, 2, 2, 1, 1, 0.
      case Pattern::DescendingWithTies: out[i] = (n - i) / 2; break;
    }
  }
  return out;
}

// A 32-byte record sorted by key; pos tells equal keys apart.
struct Rec {
  u64 key;
  u64 pos;
  // Filled with pos and its complement, so a record put together from parts of two others is
  // noticed.
  u64 pad[2];
};

struct Sorter {
  const char* name;
  bool stable;
};

// Stable sorts must agree with std::stable_sort exactly (positions
// included); unstable sorts must give the same key sequence and a
// permutation of the records.
TEST(SliceSort, PatternsSizesAndTypesAgreeWithStd) {
  for (bool stable : {true, false}) {
    for (Pattern p : kPatterns) {
      for (usize n : kSizes) {
        std::vector<u64> k = keys(p, n, 1);
        // Adds the combination to any failure message, since one test body covers them all.
        SCOPED_TRACE(testing::Message() << "stable=" << stable << " pattern=" << int(p) << " n=" << n);

        // u64
        std::vector<u64> a = k, want = k;
        std::sort(want.begin(), want.end());
        if (stable) { ktl::sort(a); } else { ktl::sort_unstable(a); }
        ASSERT_EQ(a, want);

        // 32-byte records by key
        std::vector<Rec> r(n);
        // Reducing the keys modulo 1000 creates ties among the larger inputs, without which
        // stability would not be tested.
        for (usize i = 0; i < n; ++i) r[i] = Rec{k[i] % 1000, i, {i, ~i}};
        std::vector<Rec> rs = r;
        std::stable_sort(rs.begin(), rs.end(), [](const Rec& x, const Rec& y) { return x.key < y.key; });
        auto by_key = [](const Rec& x, const Rec& y) { return x.key <=> y.key; };
        if (stable) { ktl::sort_by(r, by_key); } else { ktl::sort_unstable_by(r, by_key); }
        for (usize i = 0; i < n; ++i) {
          ASSERT_EQ(r[i].key, rs[i].key) << i;
          ASSERT_EQ(r[i].pad[0], r[i].pos);
          ASSERT_EQ(r[i].pad[1], ~r[i].pos);
          if (stable) {
            ASSERT_EQ(r[i].pos, rs[i].pos) << i;
          }
        }
        if (!stable) {
          // Without stability the positions may differ from the reference, but once sorted they
          // must be exactly 0 to n - 1, so no record was lost or duplicated.
          std::vector<u64> seen(n);
          for (usize i = 0; i < n; ++i) seen[i] = r[i].pos;
          std::sort(seen.begin(), seen.end());
          for (usize i = 0; i < n; ++i) ASSERT_EQ(seen[i], i);
        }

        // strings: ktl::String is moved by bytes, std::string through pointers
        if (n <= 4097) {
          std::vector<std::string> ss(n);
          ktl::Vec<ktl::String> ks;
          for (usize i = 0; i < n; ++i) {
            // A number followed by 16 to 55 letters: key 537 gives 37 and then 33 letters. The
            // order is that of text, not of numbers.
            ss[i] = std::to_string(k[i] % 500) + std::string(16 + k[i] % 40, 'x');
            // Skipping the UTF-8 check is valid because the string holds just digits and the
            // letter x.
            ks.push(ktl::String::from(ktl::str::from_utf8_unchecked(ss[i])));
          }
          std::vector<std::string> sw = ss;
          // Equal strings can't be told apart, so this one reference serves for the stable and the
          // unstable sort.
          std::sort(sw.begin(), sw.end());
          if (stable) {
            ktl::sort(ss);
            ktl::sort(ks);
          } else {
            ktl::sort_unstable(ss);
            ktl::sort_unstable(ks);
          }
          ASSERT_EQ(ss, sw);
          for (usize i = 0; i < n; ++i) ASSERT_EQ(ks[i].as_str().sv(), sw[i]);
        }
      }
    }
  }
}

// Stability at the thresholds: (key, position) records keep positions
// ascending within equal keys.
TEST(SliceSort, StableAtThresholds) {
  for (usize n : {31, 32, 33, 64, 65, 4097}) {
    // With so few distinct keys, most lengths here contain many ties.
    for (u64 distinct : {2, 7, 100}) {
      std::mt19937_64 rng(n * distinct);
      std::vector<std::pair<u64, u64>> v(n);
      for (usize i = 0; i < n; ++i) v[i] = {rng() % distinct, i};
      ktl::sort_by_key(v, [](const std::pair<u64, u64>& e) { return e.first; });
      for (usize i = 1; i < n; ++i) {
        ASSERT_LE(v[i - 1].first, v[i].first);
        if (v[i - 1].first == v[i].first) {
          ASSERT_LT(v[i - 1].second, v[i].second) << n << " " << i;
        }
      }
    }
  }
}

// Runs: sorted input costs n - 1 comparisons, strictly descending input is
// reversed for the same price, and short slices are not compared at all.
TEST(SliceSort, ExistingRunsCostOnePass) {
  for (bool stable : {true, false}) {
    for (usize n : {0, 1, 2, 50, 5000}) {
      for (bool descending : {false, true}) {
        std::vector<u64> v(n);
        for (usize i = 0; i < n; ++i) v[i] = descending ? n - i : i;
        usize calls = 0;
        // The counter is captured by reference, so copies of the comparator made inside the sort
        // still add to the same total.
        auto cmp = [&](u64 a, u64 b) { ++calls; return a <=> b; };
        if (stable) { ktl::sort_by(v, cmp); } else { ktl::sort_unstable_by(v, cmp); }
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
        // 5000 elements cost 4999 calls in either direction. The test for n < 2 also keeps the
        // unsigned n - 1 from wrapping at 0.
        EXPECT_EQ(calls, n < 2 ? 0 : n - 1) << stable << " " << n << " " << descending;
      }
    }
  }
  // Descending with equal neighbours is not one strictly descending run,
  // and the stable sort keeps the tied elements in their order.
  std::vector<std::pair<u64, u64>> v;
  // The keys run 20, 19, 19, 18, 18 and so on. Reversing the whole range would swap the second
  // elements of each tied pair.
  for (u64 i = 0; i < 40; ++i) v.push_back({(40 - i) / 2, i});
  ktl::sort_by_key(v, [](const auto& e) { return e.first; });
  for (usize i = 1; i < v.size(); ++i)
    if (v[i - 1].first == v[i].first) {
      EXPECT_LT(v[i - 1].second, v[i].second);
    }
}

// Every range form, every comparator form.
TEST(SliceSort, RangesAndComparators) {
  int arr[] = {3, 1, 2};
  ktl::sort(arr);
  EXPECT_EQ(arr[0], 1);
  EXPECT_EQ(arr[2], 3);

  ktl::Vec<int> kv = {5, 4, 9, 1};
  ktl::sort_unstable(kv);
  EXPECT_EQ(kv[0], 1);
  EXPECT_EQ(kv[3], 9);
  // Swapping the operands sorts in descending order, giving 9, 5, 4, 1.
  ktl::sort_by(kv.as_slice(), [](int a, int b) { return b <=> a; });
  EXPECT_EQ(kv[0], 9);
  // This comparator returns bool instead of an ordering, and the slice covers just the first two
  // elements, so 9, 5 becomes 5, 9.
  ktl::sort_unstable_by(ktl::Slice<int>(kv.as_mut_ptr(), 2), [](int a, int b) { return a < b; });
  EXPECT_EQ(kv[0], 5);
  EXPECT_EQ(kv[1], 9);

  std::array<double, 4> d = {2.5, -1.0, 0.0, 1e9};
  // For doubles <=> gives a partial ordering because of NaN, while std::weak_order ranks every
  // value.
  ktl::sort_by(std::span<double>(d), [](double a, double b) { return std::weak_order(a, b); });
  EXPECT_EQ(d[0], -1.0);
  EXPECT_EQ(d[3], 1e9);
  ktl::sort_unstable_by_key(d, [](double x) { return -x; });
  EXPECT_EQ(d[0], 1e9);

  // Only <=> available.
  struct Spaceship {
    int v;
    // A <=> with its own body, unlike a defaulted one, doesn't bring == with it, so the sort has
    // to manage with ordering alone.
    auto operator<=>(const Spaceship& o) const { return v <=> o.v; }
  };
  std::vector<Spaceship> s = {{3}, {1}, {2}};
  ktl::sort(s);
  EXPECT_EQ(s[0].v, 1);
  EXPECT_EQ(s[2].v, 3);
}

// Large elements take the insertion-sort small sort.
TEST(SliceSort, LargeElements) {
  struct Big {
    u64 key;
    u64 pos;
    char body[200];
  };
  for (usize n : {5, 17, 33, 40, 64, 65, 3000}) {
    for (bool stable : {true, false}) {
      std::mt19937_64 rng(3 + n);
      std::vector<Big> v(n);
      for (usize i = 0; i < v.size(); ++i) {
        v[i].key = rng() % 50;
        v[i].pos = i;
        // Ties the contents of the body to pos, so the check of the last byte at the end shows
        // whether the large block moved together with its key.
        std::memset(v[i].body, int(i % 251), sizeof v[i].body);
      }
      if (stable) ktl::sort_by_key(v, [](const Big& b) { return b.key; });
      else ktl::sort_unstable_by_key(v, [](const Big& b) { return b.key; });
      for (usize i = 1; i < v.size(); ++i) {
        ASSERT_LE(v[i - 1].key, v[i].key);
        if (stable && v[i - 1].key == v[i].key) {
          ASSERT_LT(v[i - 1].pos, v[i].pos);
        }
      }
      for (const Big& b : v) ASSERT_EQ(b.body[199], char(b.pos % 251));
    }
  }
}

// Element types that count their lives: each live object has a unique id;
// a second destruction or a lost object shows in the counts.
struct Tracker {
  static inline long live = 0;
  static inline long double_destroyed = 0;
};

template <bool Relocatable>
struct Counted {
  u64 key;
  u64 id;
  u64 alive;  // 0xA11VE while constructed
  explicit Counted(u64 k, u64 i) : key(k), id(i), alive(0xA11CE) { ++Tracker::live; }
  Counted(const Counted& o) : key(o.key), id(o.id), alive(0xA11CE) { ++Tracker::live; }
  // The source keeps its id and still counts as live, so it must be destroyed like any other
  // object.
  Counted(Counted&& o) noexcept : key(o.key), id(o.id), alive(0xA11CE) { ++Tracker::live; }
  // Assignment starts and ends no lifetime, so the live count stays as it is while key and id are
  // overwritten.
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) noexcept = default;
  ~Counted() {
    // The destructor clears the marker, so running it again on the same storage finds a different
    // value and is counted.
    if (alive != 0xA11CE) ++Tracker::double_destroyed;
    alive = 0;
    --Tracker::live;
  }
};
// A move by bytes runs no constructor or destructor, so the live count must come out the same as
// for MovedCounted.
struct RelocatableCounted : Counted<true> {
  using Counted::Counted;
  using trivially_relocatable = void;
};
using MovedCounted = Counted<false>;

struct Boom {};

// Stops the comparator at a random call, by a C++ exception or a ktl panic, and then checks what
// is left. The elements must be a permutation of the input, with no extra or missing live objects
// and no double destruction.
template <class E>
void check_panicking_comparator(bool stable, bool throw_cxx) {
  for (usize n : {5, 20, 33, 64, 65, 300, 2000}) {
    for (u64 seed = 0; seed < 6; ++seed) {
      std::mt19937_64 rng(seed + n);
      long live_before = Tracker::live;
      {
        std::vector<E> v;
        v.reserve(n);
        // Odd seeds use four distinct keys and so many ties, even seeds up to 1000.
        for (usize i = 0; i < n; ++i) v.emplace_back(rng() % (seed % 2 ? 4 : 1000), i);
        // Between 1 and 6n calls, 1 to 30 for n = 5. A small budget interrupts the sort early,
        // while a large one may let it finish, and then the order is checked as well.
        usize budget = rng() % (n * 6) + 1;
        auto cmp = [&](const E& a, const E& b) {
          // Both arguments must be constructed objects at every call, not slots whose element has
          // been destroyed.
          EXPECT_EQ(a.alive, 0xA11CEu);
          EXPECT_EQ(b.alive, 0xA11CEu);
          if (--budget == 0) {
            if (throw_cxx) throw Boom{};
            ktl::panicking::panic("comparison failed");
          }
          return a.key <=> b.key;
        };
        bool unwound = false;
        if (throw_cxx) {
          try {
            if (stable) { ktl::sort_by(v, cmp); } else { ktl::sort_unstable_by(v, cmp); }
          } catch (const Boom&) {
            unwound = true;
          }
        } else {
          auto r = ktl::catch_unwind([&] {
            if (stable) { ktl::sort_by(v, cmp); } else { ktl::sort_unstable_by(v, cmp); }
          });
          unwound = r.is_err();
          if (unwound) {
            EXPECT_EQ(ktl::payload_as_str(r.err_ref().as_ref()).sv(), "comparison failed");
          }
        }
        std::vector<u64> ids;
        for (const E& e : v) ids.push_back(e.id);
        std::sort(ids.begin(), ids.end());
        for (usize i = 0; i < n; ++i) ASSERT_EQ(ids[i], i) << "n=" << n << " seed=" << seed;
        if (!unwound) {
          for (usize i = 1; i < n; ++i) ASSERT_LE(v[i - 1].key, v[i].key);
        }
        // The vector is the sole owner at this point, so any temporary that the sort left behind
        // would raise the count above n.
        ASSERT_EQ(Tracker::live, live_before + long(n));
      }
      ASSERT_EQ(Tracker::live, live_before);
      ASSERT_EQ(Tracker::double_destroyed, 0);
    }
  }
}

class QuietPanics : public testing::Test {
 protected:
  // These tests cause panics on purpose, so an empty hook keeps their messages out of the output.
  // TearDown takes it away again for the tests that follow.
  void SetUp() override { ktl::set_hook([](const ktl::PanicHookInfo&) {}); }
  void TearDown() override { (void)ktl::take_hook(); }
};

TEST_F(QuietPanics, PanickingComparatorLeavesAPermutation) {
  for (bool stable : {true, false}) {
    for (bool cxx : {false, true}) {
      check_panicking_comparator<RelocatableCounted>(stable, cxx);
      check_panicking_comparator<MovedCounted>(stable, cxx);
    }
  }
}

// Comparators that are no order at all: always "less", and random
// answers. The sorts never crash or lose an element; the small sort's merge
// notices random answers by its cursors not meeting. (Always "less" is
// consistent enough that the cursors always meet.)
TEST_F(QuietPanics, ComparatorWithoutTotalOrder) {
  usize panics = 0;
  for (bool random : {false, true}) {
    for (bool stable : {true, false}) {
      for (usize n : {2, 3, 10, 17, 32, 33, 64, 65, 500, 5000}) {
        std::vector<u64> v(n);
        // 7919 is prime and larger than each n used, so this visits every value from 0 to n - 1
        // once. For n = 10 it starts 0, 9, 8.
        for (usize i = 0; i < n; ++i) v[i] = (i * 7919) % n;
        std::mt19937_64 rng(n);
        auto r = ktl::catch_unwind([&] {
          auto cmp = [&](u64, u64) {
            // The || binds before the ?:, so without random the answer is less every time and no
            // number is drawn.
            return !random || rng() % 2 ? std::strong_ordering::less : std::strong_ordering::greater;
          };
          if (stable) {
            ktl::sort_by(v, cmp);
          } else {
            ktl::sort_unstable_by(v, cmp);
          }
        });
        if (r.is_err()) {
          EXPECT_TRUE(random);
          EXPECT_EQ(ktl::payload_as_str(r.err_ref().as_ref()).sv(),
                    "user-provided comparison function does not correctly implement a total order");
          ++panics;
        }
        // Sorting again with a proper order must give 0 to n - 1, which shows that nothing was
        // lost or duplicated whether or not the ktl sort panicked.
        std::sort(v.begin(), v.end());
        for (usize i = 0; i < n; ++i) {
          ASSERT_EQ(v[i], i) << random << stable << " " << n;
        }
      }
    }
  }
  // At least one random comparator has to be noticed, or the check of the panic text above would
  // never have run.
  EXPECT_GT(panics, 0u);
}

}  // namespace
