// The node invariants of the ordered map, checked by walking every node:
// keys ascending within the bounds their ancestors set, 5 to 11 pairs in
// every node but the root (1 to 11 in an internal root), parent links and
// indices pointing back, all leaves at one depth, and the length.
#pragma once
#include <gtest/gtest.h>

#include "ktl/heap/collections/btree/map.hpp"

namespace ktl_test {

namespace btree_detail = ktl::collections::detail;

// Walks every node: ascending keys within bounds, node sizes, parent links,
// leaves all at one depth, and the length. Returns the pair count.
template <class K, class V>
ktl::usize check_node(const btree_detail::LeafNode<K, V>* n, ktl::usize h, bool is_root, const K* lo, const K* hi) {
  if (is_root) {
    EXPECT_TRUE(n->parent == nullptr);
  } else {
    EXPECT_GE(n->len, btree_detail::MIN_LEN);
  }
  EXPECT_LE(n->len, btree_detail::CAPACITY);
  for (ktl::usize i = 0; i < n->len; ++i) {
    if (i > 0) {
      EXPECT_LT(n->keys()[i - 1], n->keys()[i]);
    }
    if (lo) {
      EXPECT_LT(*lo, n->keys()[i]);
    }
    if (hi) {
      EXPECT_LT(n->keys()[i], *hi);
    }
  }
  ktl::usize count = n->len;
  if (h > 0) {
    auto* in = reinterpret_cast<const btree_detail::InternalNode<K, V>*>(n);
    if (is_root) {
      EXPECT_GE(n->len, 1u);
    }
    for (ktl::usize i = 0; i <= n->len; ++i) {
      const btree_detail::LeafNode<K, V>* c = in->edges[i];
      EXPECT_EQ(c->parent, in);
      EXPECT_EQ(c->parent_idx, i);
      count += check_node(c, h - 1, false, i == 0 ? lo : &n->keys()[i - 1],
                          i == n->len ? hi : &n->keys()[i]);
    }
  }
  return count;
}
template <class K, class V, class C>
void check_invariants(const ktl::BTreeMap<K, V, C>& m) {
  const auto& r = m.root_for_tests();
  if (r.node == nullptr) {
    EXPECT_EQ(m.len(), 0u);
    return;
  }
  ktl::usize counted = check_node<K, V>(r.node, r.height, true, nullptr, nullptr);
  EXPECT_EQ(counted, m.len());
}

}  // namespace ktl_test
