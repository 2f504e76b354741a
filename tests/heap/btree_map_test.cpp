#include "ktl/heap/collections/btree/map.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/system/ffi/os_str.hpp"
#include "ktl/system/panic.hpp"
#include "ktl/system/panicking.hpp"
#include "ktl/testing.hpp"  // a panic fails its test, the next test runs
#include "tests/support/btree_invariants.hpp"
#include "tests/support/live_count.hpp"

namespace {

using ktl_test::check_invariants;
using ktl::u64;
using ktl::usize;
using ktl::collections::Bound;
using Map = ktl::BTreeMap<u64, u64>;
namespace d = ktl::collections::detail;

// The keys of one node, for the exact-shape cases.
std::vector<u64> node_keys(const d::LeafNode<u64, u64>* n) {
  return std::vector<u64>(n->keys(), n->keys() + n->len);
}
// Reads a child of the root. The root must be an internal node and i at most its length, since a
// leaf has no edge array to read.
const d::LeafNode<u64, u64>* child(const Map& m, usize i) {
  return reinterpret_cast<const d::InternalNode<u64, u64>*>(m.root_for_tests().node)->edges[i];
}
using Keys = std::vector<u64>;

// Inserts in the order given, which matters for the tests that inspect node shapes. Each value is
// ten times its key.
Map from_keys(std::initializer_list<u64> ks) {
  Map m;
  for (u64 k : ks) m.insert(k, k * 10);
  return m;
}

// The node layout: parent, keys, values, parent index, length; an internal
// node appends its 12 children.
using Leaf = d::LeafNode<u64, u64>;
using Internal = d::InternalNode<u64, u64>;
// Assumes 8-byte pointers. The parent link, 11 keys, 11 values and two 2-byte fields take 8 + 176
// + 4 = 188 bytes, padded to 192. Internal nodes put their edges at 192, right behind the leaf
// part.
static_assert(offsetof(Leaf, parent) == 0);
static_assert(offsetof(Leaf, key_bytes) == 8);
static_assert(offsetof(Leaf, val_bytes) == 8 + 11 * 8);
static_assert(offsetof(Leaf, parent_idx) == 8 + 22 * 8);
static_assert(offsetof(Leaf, len) == 8 + 22 * 8 + 2);
static_assert(sizeof(Leaf) == 192);
static_assert(offsetof(Internal, edges) == 192 && sizeof(Internal) == 192 + 12 * 8);

KTL_TEST(BTreeMap, SplitPointsForAscendingAndDescendingInserts) {
  Map asc;
  for (u64 k = 1; k <= 12; ++k) {
    asc.insert(k, k);
    check_invariants(asc);
  }
  ASSERT_EQ(asc.root_for_tests().height, 1u);
  EXPECT_EQ(node_keys(asc.root_for_tests().node), Keys({7}));
  EXPECT_EQ(node_keys(child(asc, 0)), Keys({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(node_keys(child(asc, 1)), Keys({8, 9, 10, 11, 12}));

  Map desc;
  for (u64 k = 12; k >= 1; --k) desc.insert(k, k);
  check_invariants(desc);
  ASSERT_EQ(desc.root_for_tests().height, 1u);
  EXPECT_EQ(node_keys(desc.root_for_tests().node), Keys({6}));
  EXPECT_EQ(node_keys(child(desc, 0)), Keys({1, 2, 3, 4, 5}));
  EXPECT_EQ(node_keys(child(desc, 1)), Keys({7, 8, 9, 10, 11, 12}));

  // Middle insertion: edge 5 and 6 split at the centre pair.
  Map mid = from_keys({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110});
  mid.insert(55, 0);  // edge 5: middle 60, into the left node
  EXPECT_EQ(node_keys(mid.root_for_tests().node), Keys({60}));
  EXPECT_EQ(node_keys(child(mid, 0)), Keys({10, 20, 30, 40, 50, 55}));
  Map mid2 = from_keys({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110});
  mid2.insert(65, 0);  // edge 6: middle 60, into the right node at its front
  EXPECT_EQ(node_keys(mid2.root_for_tests().node), Keys({60}));
  EXPECT_EQ(node_keys(child(mid2, 1)), Keys({65, 70, 80, 90, 100, 110}));
}

// A key whose identity is not part of its order.
struct Tagged {
  u64 k;
  int tag;
  // Only k takes part in the order, so {1, 100} and {1, 200} are the same key to the map, while
  // tag shows which object was kept.
  friend std::weak_ordering operator<=>(const Tagged& a, const Tagged& b) { return a.k <=> b.k; }
};

KTL_TEST(BTreeMap, InsertExistingKeyReplacesValueKeepsKey) {
  ktl::BTreeMap<Tagged, ktl::String> m;
  EXPECT_TRUE(m.insert({1, 100}, ktl::String::from("a")).is_none());
  auto old = m.insert({1, 200}, ktl::String::from("b"));
  ASSERT_TRUE(old.is_some());
  EXPECT_EQ(old->as_str(), ktl::str("a"));
  EXPECT_EQ(m.len(), 1u);
  auto kv = m.first_key_value().unwrap();
  EXPECT_EQ(kv.first.tag, 100);
  EXPECT_EQ(kv.second.as_str(), ktl::str("b"));
}

KTL_TEST(BTreeMap, RemovalStealsOrMerges) {
  struct Case {
    std::initializer_list<u64> keys;
    u64 remove;
    usize height;
    Keys root, left, right;
  };
  const Case cases[] = {
      // right child at 4, left sibling 6: 6 + 1 + 4 fits, the merged leaf becomes the root
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 8, 0, {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12}, {}, {}},
      // left sibling 7: does not fit, one pair rotates in from the left
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 8, 1, {6}, {0, 1, 2, 3, 4, 5}, {7, 9, 10, 11, 12}},
      // descending inserts leave the first child at 5; at 4 it has no left
      // sibling: a right sibling of 7 lends one pair
      {{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 13}, 1, 1, {7}, {2, 3, 4, 5, 6}, {8, 9, 10, 11, 12, 13}},
      // a right sibling of 6 merges with it into the new root
      {{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 1, 0, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}, {}},
  };
  for (const Case& c : cases) {
    Map m;
    for (u64 k : c.keys) m.insert(k, k * 10);
    EXPECT_EQ(m.remove(c.remove).unwrap(), c.remove * 10);
    check_invariants(m);
    SCOPED_TRACE(c.remove);
    ASSERT_EQ(m.root_for_tests().height, c.height);
    if (c.height == 0) {
      EXPECT_EQ(node_keys(m.root_for_tests().node), c.root);
    } else {
      EXPECT_EQ(node_keys(m.root_for_tests().node), c.root);
      EXPECT_EQ(node_keys(child(m, 0)), c.left);
      EXPECT_EQ(node_keys(child(m, 1)), c.right);
    }
  }
}

KTL_TEST(BTreeMap, RemovingEverythingLeavesEmptyLeafRoot) {
  Map m;
  EXPECT_TRUE(m.root_for_tests().node == nullptr);  // new map owns nothing
  for (u64 k = 0; k < 300; ++k) m.insert(k * 7 % 300, k);
  for (u64 k = 0; k < 300; ++k) {
    ASSERT_TRUE(m.remove(k).is_some());
    check_invariants(m);
  }
  EXPECT_TRUE(m.remove(5).is_none());
  EXPECT_EQ(m.len(), 0u);
  ASSERT_TRUE(m.root_for_tests().node != nullptr);
  EXPECT_EQ(m.root_for_tests().height, 0u);
  EXPECT_EQ(m.root_for_tests().node->len, 0);
  EXPECT_TRUE(m.begin() == m.end());
  EXPECT_TRUE(m.iter().next().is_none());
  EXPECT_TRUE(m.first_key_value().is_none());
}

// Random operations against std::map, with every node checked after each.
KTL_TEST(BTreeMap, ModelAgainstStdMap) {
  for (u64 seed : {1, 2, 3}) {
    std::mt19937_64 rng(seed);
    Map m;
    std::map<u64, u64> model;
    const u64 key_range = seed == 3 ? 40 : 600;
    for (int op = 0; op < 4000; ++op) {
      u64 k = rng() % key_range;
      u64 v = rng();
      switch (rng() % 8) {
        case 0: case 1: case 2: {
          auto old = m.insert(k, v);
          auto it = model.find(k);
          ASSERT_EQ(old.is_some(), it != model.end());
          if (old.is_some()) {
            ASSERT_EQ(*old, it->second);
          }
          model[k] = v;
          break;
        }
        case 3: case 4: {
          auto r = m.remove(k);
          auto it = model.find(k);
          ASSERT_EQ(r.is_some(), it != model.end());
          if (r.is_some()) {
            ASSERT_EQ(*r, it->second);
            model.erase(it);
          }
          break;
        }
        case 5: {
          auto g = m.get(k);
          auto it = model.find(k);
          ASSERT_EQ(g.is_some(), it != model.end());
          if (g.is_some()) {
            ASSERT_EQ(*g, it->second);
          }
          break;
        }
        case 6: {
          u64& slot = m.entry(k).or_insert(v);
          slot += 1;
          auto [it, fresh] = model.emplace(k, v);
          it->second += 1;
          ASSERT_EQ(slot, it->second);
          break;
        }
        case 7: {
          auto p = rng() % 2 ? m.pop_first() : m.pop_last();
          if (model.empty()) {
            ASSERT_TRUE(p.is_none());
          } else {
            auto it = p->first == model.begin()->first ? model.begin() : std::prev(model.end());
            ASSERT_EQ(p->first, it->first);
            ASSERT_EQ(p->second, it->second);
            model.erase(it);
          }
          break;
        }
      }
      check_invariants(m);
      ASSERT_EQ(m.len(), model.size());
    }
    std::vector<std::pair<u64, u64>> got, want(model.begin(), model.end());
    for (auto [k, v] : m) got.emplace_back(k, v);
    ASSERT_EQ(got, want);
    std::vector<std::pair<u64, u64>> back;
    auto it = m.iter();
    while (auto kv = it.next_back()) back.emplace_back(kv->first, kv->second);
    std::reverse(back.begin(), back.end());
    ASSERT_EQ(back, want);
  }
}

KTL_TEST(BTreeMap, IterationRangesAndViews) {
  Map m;
  for (u64 k = 0; k < 200; k += 2) m.insert(k, k + 1);
  static_assert(std::bidirectional_iterator<Map::const_iterator>);
  static_assert(ktl::is_trivially_relocatable_v<Map>);
  static_assert(std::bidirectional_iterator<decltype(m.keys().begin())>);

  // Both ends meet: alternating next and next_back yields each pair once.
  auto it = m.iter();
  EXPECT_EQ(it.len(), 100u);
  std::vector<u64> seen;
  for (int i = 0;; ++i) {
    auto kv = i % 2 ? it.next_back() : it.next();
    if (kv.is_none()) break;
    seen.push_back(kv->first);
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(it.len(), 0u);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen.front(), 0u);
  EXPECT_EQ(seen.back(), 198u);

  // Reverse through std::reverse_iterator.
  std::vector<u64> rev;
  for (auto r = std::make_reverse_iterator(m.end()); r != std::make_reverse_iterator(m.begin()); ++r)
    rev.push_back((*r).first);
  ASSERT_EQ(rev.size(), 100u);
  EXPECT_EQ(rev.front(), 198u);
  EXPECT_EQ(rev.back(), 0u);

  struct RangeCase {
    Bound<u64> lo, hi;
    std::vector<u64> want;
  };
  u64 k10 = 10, k11 = 11, k16 = 16, k500 = 500;
  const RangeCase cases[] = {
      {Bound<u64>::included(k10), Bound<u64>::included(k16), {10, 12, 14, 16}},
      {Bound<u64>::excluded(k10), Bound<u64>::excluded(k16), {12, 14}},
      {Bound<u64>::included(k11), Bound<u64>::excluded(k16), {12, 14}},
      {Bound<u64>::excluded(k11), Bound<u64>::included(k11), {}},
      {Bound<u64>::unbounded(), Bound<u64>::excluded(k10), {0, 2, 4, 6, 8}},
      {Bound<u64>::included(k500), Bound<u64>::unbounded(), {}},
  };
  for (const RangeCase& c : cases) {
    std::vector<u64> got;
    for (auto [k, v] : m.range(c.lo, c.hi)) {
      got.push_back(k);
      EXPECT_EQ(v, k + 1);
    }
    EXPECT_EQ(got, c.want);
  }
  auto r = m.range(Bound<u64>::included(k10), Bound<u64>::included(k16));
  EXPECT_EQ(r.next_back()->first, 16u);
  EXPECT_EQ(r.next()->first, 10u);
  EXPECT_EQ(r.len(), 2u);

  u64 sum = 0;
  for (const u64& k : m.keys()) sum += k;
  EXPECT_EQ(sum, 9900u);
  for (u64& v : m.values_mut()) v *= 2;
  sum = 0;
  for (const u64& v : m.values()) sum += v;
  EXPECT_EQ(sum, 2 * (9900u + 100u));
  for (auto [k, v] : m.range_mut(Bound<u64>::unbounded(), Bound<u64>::excluded(k10))) v = 0;
  EXPECT_EQ(*m.get(u64(8)), 0u);
  EXPECT_EQ(*m.get(u64(10)), 22u);
}

// The forward walk climbs several levels at a leaf's end and descends
// several below an internal pair, and reads ahead across parents: trees of
// height 0 to 4, full and thinned out by removals (nodes near their minimum
// length), walked from the start and from range starts all over, against
// std::map.
KTL_TEST(BTreeMap, ForwardWalkOverEveryTreeShape) {
  usize max_height = 0;
  for (usize n : {0u, 1u, 11u, 12u, 200u, 3000u, 40000u}) {
    for (bool thinned : {false, true}) {
      std::mt19937_64 rng(n + thinned);
      Map m;
      std::map<u64, u64> model;
      for (usize i = 0; i < n; ++i) {
        u64 k = rng() % (4 * n + 1);
        m.insert(k, k ^ 0x5a);
        model[k] = k ^ 0x5a;
      }
      if (thinned) {
        for (auto it = model.begin(); it != model.end();) {
          if (it->first % 3 != 0) {
            ASSERT_TRUE(m.remove(it->first).is_some());
            it = model.erase(it);
          } else {
            ++it;
          }
        }
      }
      check_invariants(m);
      if (m.root_for_tests().node != nullptr) max_height = std::max(max_height, m.root_for_tests().height);
      std::vector<std::pair<u64, u64>> want(model.begin(), model.end()), got;
      for (auto [k, v] : m) got.emplace_back(k, v);
      ASSERT_EQ(got, want) << n << " keys, thinned " << thinned;
      std::vector<u64> vals;
      for (const u64& v : m.values()) vals.push_back(v);
      ASSERT_EQ(vals.size(), want.size());
      for (usize i = 0; i < vals.size(); ++i) ASSERT_EQ(vals[i], want[i].second);

      for (usize start = 0; start < want.size(); start += 1 + want.size() / 37) {
        u64 lo = want[start].first;
        auto r = m.range(Bound<u64>::included(lo), Bound<u64>::unbounded());
        usize i = start;
        while (auto kv = r.next()) {
          ASSERT_LT(i, want.size());
          ASSERT_EQ(kv->first, want[i].first);
          ASSERT_EQ(kv->second, want[i].second);
          ++i;
        }
        ASSERT_EQ(i, want.size()) << "walk from " << lo;
      }
    }
  }
  EXPECT_GE(max_height, 4u);
}

KTL_TEST(BTreeMap, RangePanicsOnReversedBounds) {
  ktl::set_hook([](const ktl::PanicHookInfo&) {});
  Map m = from_keys({1, 2, 3});
  u64 a = 3, b = 1;
  auto r = ktl::catch_unwind([&] { (void)m.range(Bound<u64>::included(a), Bound<u64>::included(b)); });
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(ktl::payload_as_str(r.err_ref().as_ref()).sv(), "range start is greater than range end in BTreeMap");
  auto r2 = ktl::catch_unwind([&] { (void)m.range(Bound<u64>::excluded(a), Bound<u64>::excluded(a)); });
  ASSERT_TRUE(r2.is_err());
  EXPECT_EQ(ktl::payload_as_str(r2.err_ref().as_ref()).sv(),
            "range start and end are equal and excluded in BTreeMap");
  (void)ktl::take_hook();
}

// Counts live objects: the map must destroy exactly what it holds, also
// when a consuming iterator is dropped half-way.
using ktl_test::Live;

KTL_TEST(BTreeMap, OwnershipIntoIterCloneAndClear) {
  {
    ktl::BTreeMap<u64, Live> m;
    for (u64 k = 0; k < 500; ++k) m.insert(k, Live(k));
    EXPECT_EQ(Live::count, 500);
    ktl::BTreeMap<u64, Live> c = m.clone();
    EXPECT_EQ(Live::count, 1000);
    EXPECT_TRUE(c == m);
    check_invariants(c);
    {
      auto it = std::move(m).into_iter();
      EXPECT_EQ(m.len(), 0u);
      for (u64 i = 0; i < 100; ++i) EXPECT_EQ(it.next()->first, i);
      EXPECT_EQ(it.next_back()->first, 499u);
      EXPECT_EQ(it.len(), 399u);
    }
    EXPECT_EQ(Live::count, 500);
    u64 expect = 0;
    for (auto& [k, v] : std::move(c).into_iter()) {
      EXPECT_EQ(k, expect++);
      EXPECT_EQ(v.v, k);
    }
    EXPECT_EQ(expect, 500u);
    EXPECT_EQ(Live::count, 0);
    ktl::BTreeMap<u64, Live> n;
    for (u64 k = 0; k < 50; ++k) n.insert(k, Live(k));
    n.clear();
    EXPECT_EQ(Live::count, 0);
    EXPECT_TRUE(n.is_empty());
    for (u64 k = 0; k < 50; ++k) n.insert(k, Live(k));
  }
  EXPECT_EQ(Live::count, 0);
}

// A copy that throws part-way through clone() leaves nothing behind.
struct CopyThrows : Live {
  // The copy that brings budget from 1 to 0 throws; at 0 the countdown is off. A budget of 7 thus
  // lets six copies succeed and fails the seventh.
  static inline int budget = 0;
  using Live::Live;
  // The base is already built and counted when the body throws, so the language destroys it again.
  // The failed copy itself leaves the count unchanged, and a difference can only come from the
  // copies made earlier.
  CopyThrows(const CopyThrows& o) : Live(o) {
    if (budget > 0 && --budget == 0) throw 1;
  }
  CopyThrows(CopyThrows&&) noexcept = default;
  CopyThrows& operator=(const CopyThrows&) = default;
  CopyThrows& operator=(CopyThrows&&) noexcept = default;
};

KTL_TEST(BTreeMap, CloneThatThrowsFreesWhatItBuilt) {
  ktl::BTreeMap<u64, CopyThrows> m;
  for (u64 k = 0; k < 400; ++k) m.insert(k, CopyThrows(k));
  long before = Live::count;
  for (int b : {1, 2, 7, 60, 250, 399}) {
    CopyThrows::budget = b;
    EXPECT_THROW((void)m.clone(), int);
    EXPECT_EQ(Live::count, before) << b;
  }
  CopyThrows::budget = 0;
  EXPECT_EQ(m.clone().len(), 400u);
}

KTL_TEST(BTreeMap, EntryApi) {
  ktl::BTreeMap<ktl::String, u64> m;
  auto word = [](const char* s) { return ktl::String::from(ktl::str::from_utf8_unchecked(std::string_view(s))); };
  for (const char* w : {"b", "a", "b", "c", "b"}) m.entry(word(w)).or_insert(0) += 1;
  EXPECT_EQ(*m.get(ktl::str("b")), 3u);
  EXPECT_EQ(*m.get(ktl::str("a")), 1u);
  m.entry(word("a")).and_modify([](u64& v) { v = 7; }).or_insert(0);
  EXPECT_EQ(*m.get(ktl::str("a")), 7u);
  EXPECT_EQ(m.entry(word("z")).or_default(), 0u);

  auto occ = m.entry(word("c")).occupied();
  ASSERT_TRUE(occ.is_some());
  EXPECT_EQ(occ->key().as_str(), ktl::str("c"));
  EXPECT_EQ(occ->insert(9), 1u);
  EXPECT_EQ(std::move(*occ).remove(), 9u);
  EXPECT_FALSE(m.contains_key(ktl::str("c")));

  auto vac = m.entry(word("d")).vacant();
  ASSERT_TRUE(vac.is_some());
  auto placed = std::move(*vac).insert_entry(4);
  EXPECT_EQ(placed.get(), 4u);
  EXPECT_EQ(m.len(), 4u);

  ktl::BTreeMap<u64, u64> empty;
  EXPECT_EQ(empty.entry(5).or_insert(6), 6u);
  check_invariants(empty);
  auto kv = empty.remove_entry(u64(5)).unwrap();
  EXPECT_EQ(kv.first, 5u);
  EXPECT_EQ(kv.second, 6u);
}

KTL_TEST(BTreeMap, Cursors) {
  Map m = from_keys({10, 20, 30});
  auto c = m.lower_bound_mut(Bound<u64>::included(u64(15)));
  EXPECT_EQ(c.peek_next()->first, 20u);
  EXPECT_EQ(c.peek_prev()->first, 10u);
  auto bad = c.insert_after(25, 0);
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(ktl::format("{}", bad.err_ref()), ktl::str("key is not properly ordered relative to neighbors"));
  EXPECT_TRUE(c.insert_before(10, 0).is_err());
  EXPECT_TRUE(c.insert_after(15, 150).is_ok());  // becomes next
  EXPECT_EQ(c.peek_next()->first, 15u);
  EXPECT_TRUE(c.insert_before(12, 120).is_ok());  // becomes prev
  EXPECT_EQ(c.peek_prev()->first, 12u);
  EXPECT_EQ(c.peek_next()->first, 15u);
  EXPECT_EQ(c.remove_next()->first, 15u);
  EXPECT_EQ(c.peek_next()->first, 20u);
  EXPECT_EQ(c.remove_prev()->first, 12u);
  EXPECT_EQ(c.peek_prev()->first, 10u);
  EXPECT_EQ(c.next()->first, 20u);
  EXPECT_EQ(c.next()->first, 30u);
  EXPECT_TRUE(c.next().is_none());
  EXPECT_EQ(c.prev()->first, 30u);

  auto u = m.upper_bound(Bound<u64>::excluded(u64(20)));
  EXPECT_EQ(u.peek_prev()->first, 10u);
  EXPECT_EQ(u.peek_next()->first, 20u);
  auto e = m.upper_bound(Bound<u64>::unbounded());
  EXPECT_TRUE(e.peek_next().is_none());
  EXPECT_EQ(e.peek_prev()->first, 30u);

  // Many cursor insertions in a row build a valid tree.
  Map big;
  auto bc = big.lower_bound_mut(Bound<u64>::unbounded());
  for (u64 k = 0; k < 300; ++k) ASSERT_TRUE(bc.insert_before(k, k).is_ok());
  check_invariants(big);
  EXPECT_EQ(big.len(), 300u);
  auto front = big.lower_bound_mut(Bound<u64>::unbounded());
  for (u64 k = 0; k < 300; ++k) {
    auto r = front.remove_next();
    ASSERT_EQ(r->first, k);
    check_invariants(big);
  }
}

KTL_TEST(BTreeMap, EqualityOrderingDebug) {
  Map a = from_keys({1, 2, 3});
  Map b = from_keys({3, 2, 1});
  Map c = from_keys({1, 2, 4});
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  EXPECT_TRUE(a < c);
  EXPECT_TRUE(from_keys({1, 2}) < a);

  ktl::BTreeMap<ktl::String, ktl::String> s;
  auto S = [](const char* x) { return ktl::String::from(ktl::str::from_utf8_unchecked(std::string_view(x))); };
  s.insert(S("B"), S("2"));
  s.insert(S("A"), S("1"));
  EXPECT_EQ(ktl::format("{:?}", s), ktl::str("{\"A\": \"1\", \"B\": \"2\"}"));
  EXPECT_EQ(ktl::format("{:#?}", s), ktl::str("{\n    \"A\": \"1\",\n    \"B\": \"2\",\n}"));
  EXPECT_EQ(ktl::format("{:?}", Map()), ktl::str("{}"));
}

// Lookups and insertion points for integer keys of each width and sign,
// and for u64 keys under an ordering of their own (descending), against
// std::map with the same order: every key of a range, present or absent.
struct Descending {
  std::weak_ordering operator()(u64 a, u64 b) const { return b <=> a; }
};
template <class K, class C = ktl::collections::DefaultOrder, class StdLess = std::less<K>>
void check_integer_keys(std::vector<K> probes) {
  std::mt19937_64 rng(7);
  ktl::BTreeMap<K, u64, C> m;
  std::map<K, u64, StdLess> model;
  for (usize i = 0; i < probes.size(); ++i) {
    K k = probes[rng() % probes.size()];
    auto old = m.insert(k, i);
    ASSERT_EQ(old.is_some(), model.count(k) == 1);
    model[k] = i;
  }
  if constexpr (std::is_same_v<C, ktl::collections::DefaultOrder>) check_invariants(m);
  for (K k : probes) {
    auto got = m.get(k);
    auto it = model.find(k);
    ASSERT_EQ(got.is_some(), it != model.end()) << +k;
    if (got.is_some()) {
      ASSERT_EQ(*got, it->second);
    }
  }
  std::vector<K> order, want;
  for (auto [k, v] : m) order.push_back(k);
  for (auto& kv : model) want.push_back(kv.first);
  ASSERT_EQ(order, want);
}
KTL_TEST(BTreeMap, IntegerKeysOfEachWidthSignAndOrder) {
  std::vector<ktl::i8> all_i8;
  for (int v = -128; v < 128; ++v) all_i8.push_back(ktl::i8(v));
  check_integer_keys(all_i8);
  std::vector<ktl::i64> signed_wide;
  for (ktl::i64 v = -3000; v < 3000; v += 7) signed_wide.push_back(v * 1'000'000'007);
  signed_wide.push_back(INT64_MIN);
  signed_wide.push_back(INT64_MAX);
  check_integer_keys(signed_wide);
  std::vector<ktl::u16> unsigned_narrow;
  for (ktl::u32 v = 0; v < 65536; v += 13) unsigned_narrow.push_back(ktl::u16(v));
  unsigned_narrow.push_back(0xFFFF);
  check_integer_keys(unsigned_narrow);
  std::vector<u64> descending;
  for (u64 v = 0; v < 4000; v += 3) descending.push_back(v | (v << 40));
  descending.push_back(UINT64_MAX);
  check_integer_keys<u64, Descending, std::greater<u64>>(descending);
}

KTL_TEST(BTreeMap, OsStringKeysCompareAsUnsignedBytes) {
  using ktl::ffi::OsString;
  auto bytes = [](std::initializer_list<ktl::u8> b) { return OsString::from_vec(ktl::Vec<ktl::u8>(b)); };
  ktl::BTreeMap<OsString, int> m;
  m.insert(OsString::from(ktl::str("b")), 3);
  m.insert(OsString::from(ktl::str("ab")), 2);
  m.insert(OsString::from(ktl::str("a")), 1);
  m.insert(bytes({'a', 0xFF}), 4);
  m.insert(bytes({'a', 0x7F}), 5);
  std::vector<int> order;
  for (auto [k, v] : m) order.push_back(v);
  // "ab" < "a\x7F" < "a\xFF": 'b' is 0x62, and 0xFF is above 0x7F.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 5, 4, 3}));
}

// A comparison that panics leaves the map as it was.
KTL_TEST(BTreeMap, PanickingComparisonLeavesMapUnchanged) {
  ktl::set_hook([](const ktl::PanicHookInfo&) {});
  using ktl_test::Touchy;
  int& budget = Touchy::budget;
  ktl::BTreeMap<u64, u64, Touchy> m;
  for (u64 k = 0; k < 200; ++k) m.insert(k * 2, k);
  for (int b = 1; b < 12; ++b) {
    budget = b;
    auto r = ktl::catch_unwind([&] { m.insert(101, 0); });
    if (r.is_err()) {
      EXPECT_EQ(m.len(), 200u);
      EXPECT_FALSE((budget = 0, m.contains_key(u64(101))));
    }
    budget = b;
    (void)ktl::catch_unwind([&] { (void)m.remove(u64(100)); });
    budget = 0;
    check_invariants(m);
    m.remove(u64(101));
    m.insert(100, 50);
    EXPECT_EQ(m.len(), 200u);
  }
  (void)ktl::take_hook();
}

}  // namespace
