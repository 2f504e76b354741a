// BTreeMap's whole-map changes: retain, append and split_off, against
// std::map, with the node invariants checked after every bulk build.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "ktl/heap/collections/btree/map.hpp"
#include "ktl/system/panic.hpp"
#include "ktl/system/panicking.hpp"
#include "tests/support/btree_invariants.hpp"
#include "tests/support/live_count.hpp"

namespace {

using ktl::u64;
using ktl::usize;
using ktl_test::check_invariants;
using Map = ktl::BTreeMap<u64, u64>;
using Model = std::map<u64, u64>;

Model contents(const Map& m) {
  Model out;
  for (auto [k, v] : m) EXPECT_TRUE(out.emplace(k, v).second) << "key twice: " << k;
  return out;
}
void expect_same(const Map& m, const Model& model) {
  check_invariants(m);
  EXPECT_EQ(m.len(), model.size());
  EXPECT_EQ(contents(m), model);
}
Map from_range(u64 lo, u64 hi, u64 step = 1, u64 tag = 0) {
  Map m;
  for (u64 k = lo; k < hi; k += step) m.insert(k, k + tag);
  return m;
}
Model model_range(u64 lo, u64 hi, u64 step = 1, u64 tag = 0) {
  Model m;
  for (u64 k = lo; k < hi; k += step) m.emplace(k, k + tag);
  return m;
}

// Every size from 0 to a few levels deep, split at the first, a middle and
// the last key and at keys outside: each bulk-built part meets the node
// rules, whatever shape its right border was left in.
TEST(BTreeBulk, SplitOffEverySizeAndPlace) {
  std::vector<u64> sizes;
  for (u64 n = 0; n <= 300; ++n) sizes.push_back(n);
  for (u64 n : {1330u, 1331u, 1332u, 1333u, 1464u, 5000u, 14641u, 14642u, 20000u}) sizes.push_back(n);
  for (u64 n : sizes) {
    for (u64 at : {u64(0), u64(1), n / 3, n / 2, n > 0 ? n - 1 : 0, n, n + 7}) {
      // Keys 10, 20, ...: `at * 10 + 5` is absent, `at * 10` present.
      for (u64 key : {at * 10, at * 10 + 5}) {
        Map left;
        for (u64 k = 1; k <= n; ++k) left.insert(k * 10, k);
        Model model;
        for (u64 k = 1; k <= n; ++k) model.emplace(k * 10, k);
        Model model_hi(model.lower_bound(key), model.end());
        model.erase(model.lower_bound(key), model.end());
        Map hi = left.split_off(key);
        SCOPED_TRACE(::testing::Message() << "n=" << n << " key=" << key);
        expect_same(left, model);
        expect_same(hi, model_hi);
        // And back: an append of disjoint, ascending parts.
        left.append(hi);
        EXPECT_TRUE(hi.is_empty());
        model.insert(model_hi.begin(), model_hi.end());
        expect_same(left, model);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(BTreeBulk, SplitOffEdges) {
  // The empty map: both parts empty, nothing allocated.
  Map e;
  Map r = e.split_off(u64(5));
  EXPECT_TRUE(e.is_empty() && r.is_empty());
  EXPECT_EQ(r.root_for_tests().node, nullptr);
  // A map emptied by removals keeps its empty leaf root; splitting it is harmless.
  Map emptied = from_range(0, 3);
  for (u64 k = 0; k < 3; ++k) emptied.remove(k);
  Map r2 = emptied.split_off(u64(0));
  expect_same(emptied, {});
  expect_same(r2, {});
  // At the minimum: everything moves, the tree itself (no rebuild).
  Map m = from_range(0, 1000);
  const void* root = m.root_for_tests().node;
  Map all = m.split_off(u64(0));
  EXPECT_EQ(all.root_for_tests().node, root);
  expect_same(m, {});
  expect_same(all, model_range(0, 1000));
  // Above the maximum: nothing moves.
  Map none = all.split_off(u64(1000));
  expect_same(none, {});
  expect_same(all, model_range(0, 1000));
  // At the maximum: one pair moves.
  Map one = all.split_off(u64(999));
  expect_same(one, model_range(999, 1000));
  expect_same(all, model_range(0, 999));
}

// A key kept by the map with a tag that its comparison ignores, to see
// which of two equal keys survives.
struct Tagged {
  u64 k;
  int tag;
  friend bool operator<(const Tagged& a, const Tagged& b) { return a.k < b.k; }
};
struct ByKey {
  std::weak_ordering operator()(const Tagged& a, const Tagged& b) const { return a.k <=> b.k; }
  std::weak_ordering operator()(u64 a, const Tagged& b) const { return a <=> b.k; }
};

TEST(BTreeBulk, AppendOverlappingKeysLaterValueWins) {
  ktl::BTreeMap<Tagged, u64, ByKey> a, b;
  for (u64 k = 0; k < 600; k += 2) a.insert(Tagged{k, 1}, k);          // evens
  for (u64 k = 0; k < 900; k += 3) b.insert(Tagged{k, 2}, k + 100000);  // multiples of 3
  usize both = 0;
  for (u64 k = 0; k < 600; k += 6) ++both;
  usize expect_len = a.len() + b.len() - both;
  a.append(b);
  EXPECT_TRUE(b.is_empty());
  EXPECT_EQ(a.len(), expect_len);
  check_invariants(a);
  u64 prev = 0;
  bool first = true;
  for (auto [key, v] : a) {
    if (!first) {
      EXPECT_LT(prev, key.k);
    }
    first = false;
    prev = key.k;
    bool in_a = key.k % 2 == 0 && key.k < 600, in_b = key.k % 3 == 0;
    // As insert() does: this map's key stays, the appended value replaces.
    EXPECT_EQ(key.tag, in_a ? 1 : 2) << key.k;
    EXPECT_EQ(v, in_b ? key.k + 100000 : key.k) << key.k;
  }
  // The same result as inserting b's pairs one by one.
  ktl::BTreeMap<Tagged, u64, ByKey> c, d;
  for (u64 k = 0; k < 600; k += 2) c.insert(Tagged{k, 1}, k);
  for (u64 k = 0; k < 900; k += 3) {
    c.insert(Tagged{k, 2}, k + 100000);
    d.insert(Tagged{k, 2}, k + 100000);
  }
  EXPECT_EQ(c.len(), a.len());
  for (auto [key, v] : c) {
    auto got = a.get_key_value(key.k);
    ASSERT_TRUE(got.is_some());
    EXPECT_EQ(got->first.tag, key.tag);
    EXPECT_EQ(got->second, v);
  }
}

TEST(BTreeBulk, AppendEdges) {
  Map a = from_range(0, 100);
  Map empty;
  a.append(empty);  // nothing to take
  expect_same(a, model_range(0, 100));
  empty.append(a);  // into an empty map: the tree moves as it is
  expect_same(empty, model_range(0, 100));
  expect_same(a, {});
  empty.append(empty);  // itself: no change
  expect_same(empty, model_range(0, 100));
  // Other entirely below, interleaved, entirely above, and equal key sets.
  struct Case {
    u64 lo, hi, step;
  };
  for (Case c : {Case{0, 50, 1}, Case{1, 3000, 2}, Case{5000, 9000, 1}, Case{0, 100, 1}, Case{99, 100, 1}}) {
    Map m = from_range(50, 2000, 2);
    Model model = model_range(50, 2000, 2);
    Map o = from_range(c.lo, c.hi, c.step, 7);
    for (auto [k, v] : o) model[k] = v;
    m.append(o);
    SCOPED_TRACE(::testing::Message() << c.lo << ".." << c.hi);
    expect_same(m, model);
    expect_same(o, {});
  }
}

TEST(BTreeBulk, RetainKeepsWhatThePredicateAccepts) {
  for (u64 n : {0u, 1u, 11u, 12u, 100u, 2000u}) {
    for (u64 mod : {1u, 2u, 3u, 7u, 1000000u}) {
      Map m = from_range(0, n);
      Model model = model_range(0, n);
      std::vector<u64> asked;
      m.retain([&](const u64& k, u64& v) {
        asked.push_back(k);
        v += 1;  // values are writable
        return k % mod == mod - 1;
      });
      std::erase_if(model, [&](const auto& kv) { return kv.first % mod != mod - 1; });
      for (auto& [k, v] : model) v += 1;
      SCOPED_TRACE(::testing::Message() << "n=" << n << " mod=" << mod);
      expect_same(m, model);
      // Each pair asked once, ascending.
      ASSERT_EQ(asked.size(), n);
      for (u64 i = 0; i < n; ++i) EXPECT_EQ(asked[i], i);
    }
  }
}

// Random sequences of every change against std::map, seeded and bounded.
TEST(BTreeBulk, ModelAgainstStdMap) {
  for (u64 seed : {1u, 2u, 3u, 42u, 1234u, 99991u}) {
    std::mt19937_64 rng(seed);
    Map m;
    Model model;
    auto key = [&] { return rng() % 3000; };
    for (int step = 0; step < 400; ++step) {
      switch (rng() % 6) {
        case 0:
        case 1:
          for (int i = 0; i < 50; ++i) {
            u64 k = key(), v = rng();
            auto old = m.insert(k, v);
            auto it = model.find(k);
            EXPECT_EQ(old.is_some(), it != model.end());
            model[k] = v;
          }
          break;
        case 2:
          for (int i = 0; i < 30; ++i) {
            u64 k = key();
            EXPECT_EQ(m.remove(k).is_some(), model.erase(k) == 1);
          }
          break;
        case 3: {
          u64 mod = 2 + rng() % 5, keep = rng() % mod;
          m.retain([&](const u64& k, u64&) { return k % mod != keep; });
          std::erase_if(model, [&](const auto& kv) { return kv.first % mod == keep; });
          break;
        }
        case 4: {
          Map other;
          Model other_model;
          u64 lo = key(), width = 1 + rng() % 1500;
          for (int i = 0, n = int(rng() % 400); i < n; ++i) {
            u64 k = lo + rng() % width, v = rng();
            other.insert(k, v);
            other_model[k] = v;
          }
          m.append(other);
          for (auto& [k, v] : other_model) model[k] = v;
          expect_same(other, {});
          break;
        }
        case 5: {
          u64 k = key();
          Map hi = m.split_off(k);
          Model model_hi(model.lower_bound(k), model.end());
          model.erase(model.lower_bound(k), model.end());
          expect_same(hi, model_hi);
          // Half the time the upper part comes back.
          if (rng() % 2 == 0) {
            m.append(hi);
            model.insert(model_hi.begin(), model_hi.end());
          }
          break;
        }
      }
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " step " << step);
      expect_same(m, model);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Counts live objects: bulk changes destroy exactly the pairs they drop.
using ktl_test::Live;

TEST(BTreeBulk, OwnershipThroughBulkChanges) {
  {
    ktl::BTreeMap<u64, Live> a, b;
    for (u64 k = 0; k < 700; ++k) a.insert(k, Live(k));
    for (u64 k = 500; k < 1500; ++k) b.insert(k, Live(k + 1));
    EXPECT_EQ(Live::count, 1700);
    a.append(b);  // 200 equal keys: their old values go
    EXPECT_EQ(a.len(), 1500u);
    EXPECT_EQ(Live::count, 1500);
    ktl::BTreeMap<u64, Live> hi = a.split_off(u64(333));
    EXPECT_EQ(Live::count, 1500);
    a.retain([](const u64& k, Live&) { return k % 2 == 0; });
    EXPECT_EQ(Live::count, long(a.len() + hi.len()));
    for (auto [k, v] : hi) EXPECT_EQ(v.v, k < 500 ? k : k + 1);
  }
  EXPECT_EQ(Live::count, 0);
}

TEST(BTreeBulk, PanicsLeaveMapsWhole) {
  ktl::set_hook([](const ktl::PanicHookInfo&) {});
  using ktl_test::Touchy;
  int& budget = Touchy::budget;
  using TMap = ktl::BTreeMap<u64, u64, Touchy>;
  auto fill = [](TMap& m, u64 lo, u64 hi, u64 step) {
    for (u64 k = lo; k < hi; k += step) m.insert(k, k);
  };
  // A comparison that panics during append: both maps as they were.
  for (int b : {1, 2, 3, 50, 350}) {
    TMap x, y;
    fill(x, 0, 600, 2);
    fill(y, 0, 600, 3);
    budget = b;
    auto r = ktl::catch_unwind([&] { x.append(y); });
    budget = 0;
    ASSERT_TRUE(r.is_err()) << b;
    EXPECT_EQ(x.len(), 300u);
    EXPECT_EQ(y.len(), 200u);
    check_invariants(x);
    check_invariants(y);
  }
  // During split_off's search: unchanged.
  {
    TMap x;
    fill(x, 0, 600, 1);
    budget = 3;
    auto r = ktl::catch_unwind([&] { (void)x.split_off(u64(300)); });
    budget = 0;
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(x.len(), 600u);
    check_invariants(x);
  }
  // A predicate that panics: the pairs refused before it stay removed, the
  // map stays whole.
  {
    Map m = from_range(0, 500);
    int calls = 0;
    auto r = ktl::catch_unwind([&] {
      m.retain([&](const u64& k, u64&) {
        if (++calls == 300) ktl::panicking::panic("predicate");
        return k % 2 == 0;
      });
    });
    ASSERT_TRUE(r.is_err());
    Model model = model_range(0, 500);
    for (u64 k = 1; k < 299; k += 2) model.erase(k);
    expect_same(m, model);
  }
  (void)ktl::take_hook();
}

}  // namespace
