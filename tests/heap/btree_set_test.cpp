#include "ktl/heap/collections/btree/set.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/system/panic.hpp"
#include "tests/support/btree_invariants.hpp"

namespace {

using ktl::u64;
using ktl::usize;
using ktl::collections::Bound;
using Set = ktl::BTreeSet<u64>;
using Model = std::set<u64>;

std::vector<u64> items(const Set& s) { return std::vector<u64>(s.begin(), s.end()); }
void expect_same(const Set& s, const Model& model) {
  ktl_test::check_invariants(s.map_for_tests());
  EXPECT_EQ(s.len(), model.size());
  EXPECT_EQ(s.is_empty(), model.empty());
  EXPECT_EQ(items(s), std::vector<u64>(model.begin(), model.end()));
  if (model.empty()) {
    EXPECT_TRUE(s.first().is_none());
    EXPECT_TRUE(s.last().is_none());
  } else {
    EXPECT_EQ(*s.first(), *model.begin());
    EXPECT_EQ(*s.last(), *model.rbegin());
  }
}
std::string text(const ktl::String& s) { return std::string(s.as_str().sv()); }

static_assert(ktl::is_trivially_relocatable_v<Set>);
static_assert(std::bidirectional_iterator<Set::iterator>);

TEST(BTreeSet, BasicInterface) {
  Set s{5, 1, 3, 1};
  EXPECT_EQ(items(s), (std::vector<u64>{1, 3, 5}));
  EXPECT_TRUE(s.insert(4));
  EXPECT_FALSE(s.insert(4));
  EXPECT_TRUE(s.contains(4));
  EXPECT_FALSE(s.contains(2));
  EXPECT_EQ(*s.get(3), 3u);
  EXPECT_TRUE(s.get(2).is_none());
  EXPECT_TRUE(s.remove(4));
  EXPECT_FALSE(s.remove(4));
  EXPECT_EQ(*s.take(3), 3u);
  EXPECT_TRUE(s.take(3).is_none());
  EXPECT_EQ(*s.pop_first(), 1u);
  EXPECT_EQ(*s.pop_last(), 5u);
  EXPECT_TRUE(s.is_empty());
  EXPECT_TRUE(s.pop_first().is_none());
  EXPECT_TRUE(s.pop_last().is_none());

  Set c{1, 2, 3};
  Set d = c.clone();
  EXPECT_TRUE(c == d);
  d.insert(0);
  EXPECT_FALSE(c == d);
  EXPECT_TRUE(d < c);  // {0, ...} sorts before {1, ...}
  c.clear();
  EXPECT_TRUE(c.is_empty());
}

TEST(BTreeSet, IterationAndRanges) {
  Set s;
  for (u64 k = 0; k < 1000; k += 3) s.insert(k);
  auto it = s.iter();
  EXPECT_EQ(it.len(), 334u);
  EXPECT_EQ(*it.next(), 0u);
  EXPECT_EQ(*it.next_back(), 999u);
  EXPECT_EQ(it.len(), 332u);
  std::vector<u64> got;
  for (u64 x : s.range(Bound<u64>::included(10), Bound<u64>::excluded(30))) got.push_back(x);
  EXPECT_EQ(got, (std::vector<u64>{12, 15, 18, 21, 24, 27}));
  got.clear();
  for (u64 x : s.range(Bound<u64>::excluded(990), Bound<u64>::unbounded())) got.push_back(x);
  EXPECT_EQ(got, (std::vector<u64>{993, 996, 999}));
  auto back = s.range(Bound<u64>::unbounded(), Bound<u64>::included(6));
  EXPECT_EQ(*back.next_back(), 6u);
  EXPECT_EQ(*back.next_back(), 3u);
  EXPECT_EQ(*back.next_back(), 0u);
  EXPECT_TRUE(back.next_back().is_none());
  EXPECT_TRUE(s.range(Bound<u64>::included(1), Bound<u64>::included(2)).next().is_none());
}

TEST(BTreeSet, RangeWithReversedBoundsPanicsAsTheMapDoes) {
  ktl::set_hook([](const ktl::PanicHookInfo&) {});
  Set s{1, 2, 3};
  auto r = ktl::catch_unwind([&] { (void)s.range(Bound<u64>::included(3), Bound<u64>::included(1)); });
  (void)ktl::take_hook();
  ASSERT_TRUE(r.is_err());
}

TEST(BTreeSet, Debug) {
  EXPECT_EQ(text(ktl::format("{:?}", Set{})), "{}");
  EXPECT_EQ(text(ktl::format("{:?}", Set{3, 1, 2})), "{1, 2, 3}");
  EXPECT_EQ(text(ktl::format("{:#?}", Set{1, 2})), "{\n    1,\n    2,\n}");
}

TEST(BTreeSet, BulkChangesAtTheEdges) {
  Set s;
  for (u64 k = 10; k <= 1000; k += 10) s.insert(k);
  Model model;
  for (u64 k = 10; k <= 1000; k += 10) model.insert(k);
  struct Case {
    u64 at;
    usize moved;
  };
  // The minimum, the maximum, an absent key inside, and keys outside.
  for (Case c : {Case{10, 100}, Case{1000, 1}, Case{555, 45}, Case{0, 100}, Case{1001, 0}}) {
    Set a = s.clone();
    Set hi = a.split_off(c.at);
    SCOPED_TRACE(c.at);
    EXPECT_EQ(hi.len(), c.moved);
    expect_same(hi, Model(model.lower_bound(c.at), model.end()));
    expect_same(a, Model(model.begin(), model.lower_bound(c.at)));
    a.append(hi);
    expect_same(a, model);
    expect_same(hi, {});
  }
  // Overlapping append: the union; the other set ends empty.
  Set odd, third;
  Model both;
  for (u64 k = 1; k < 3000; k += 2) odd.insert(k), both.insert(k);
  for (u64 k = 0; k < 3000; k += 3) third.insert(k), both.insert(k);
  odd.append(third);
  expect_same(odd, both);
  expect_same(third, {});
  odd.retain([](const u64& k) { return k % 5 == 0; });
  std::erase_if(both, [](u64 k) { return k % 5 != 0; });
  expect_same(odd, both);
}

TEST(BTreeSet, ModelAgainstStdSet) {
  for (u64 seed : {7u, 8u, 2024u, 31337u}) {
    std::mt19937_64 rng(seed);
    Set s;
    Model model;
    for (int step = 0; step < 300; ++step) {
      u64 k = rng() % 2000;
      switch (rng() % 7) {
        case 0:
        case 1:
          for (int i = 0; i < 40; ++i, k = rng() % 2000) EXPECT_EQ(s.insert(k), model.insert(k).second);
          break;
        case 2:
          for (int i = 0; i < 20; ++i, k = rng() % 2000) EXPECT_EQ(s.remove(k), model.erase(k) == 1);
          break;
        case 3:
          for (int i = 0; i < 20; ++i, k = rng() % 2000) EXPECT_EQ(s.contains(k), model.count(k) == 1);
          break;
        case 4: {
          u64 mod = 2 + rng() % 4;
          s.retain([&](const u64& x) { return x % mod != 0; });
          std::erase_if(model, [&](u64 x) { return x % mod == 0; });
          break;
        }
        case 5: {
          Set other;
          for (int i = 0, n = int(rng() % 300); i < n; ++i) {
            u64 x = k + rng() % 700;
            other.insert(x);
            model.insert(x);
          }
          s.append(other);
          expect_same(other, {});
          break;
        }
        case 6: {
          Set hi = s.split_off(k);
          Model model_hi(model.lower_bound(k), model.end());
          model.erase(model.lower_bound(k), model.end());
          expect_same(hi, model_hi);
          if (rng() % 2 == 0) {
            s.append(hi);
            model.insert(model_hi.begin(), model_hi.end());
          }
          break;
        }
      }
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " step " << step);
      expect_same(s, model);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
