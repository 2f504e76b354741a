// Positions in the tree and the walks between them: search, in-order
// successor and predecessor, and the two changes that cross levels,
// insertion with splits up to the root and removal with repairs up to it.
#pragma once
#include <compare>
#include <concepts>

#include "ktl/heap/collections/btree/node.hpp"

namespace ktl::collections {

// The default ordering point: `<=>` when present, else `<` both ways.
struct DefaultOrder {
  // How `a` compares with `b`.
  template <class A, class B>
  constexpr std::weak_ordering operator()(const A& a, const B& b) const {
    if constexpr (requires { { a <=> b } -> std::convertible_to<std::weak_ordering>; }) {
      return a <=> b;
    } else {
      if (a < b) return std::weak_ordering::less;
      if (b < a) return std::weak_ordering::greater;
      return std::weak_ordering::equivalent;
    }
  }
};

}  // namespace ktl::collections

namespace ktl::collections::detail {

// The tree: the root node and its height (0 when the root is a leaf), or
// no root at all.
template <class K, class V>
struct Root {
  LeafNode<K, V>* node = nullptr;
  usize height = 0;
};

// A key-value position (idx < len) or an edge position (idx <= len),
// depending on use. A null node is the end position.
template <class K, class V>
struct Pos {
  LeafNode<K, V>* node = nullptr;
  usize height = 0;
  usize idx = 0;
  friend bool operator==(const Pos& a, const Pos& b) {
    return a.node == b.node && (a.node == nullptr || a.idx == b.idx);
  }
};

template <class K, class V>
inline Pos<K, V> first_leaf_edge(LeafNode<K, V>* n, usize h) {
  for (; h > 0; --h) n = as_internal(n)->edges[0];
  return {n, 0, 0};
}
template <class K, class V>
inline Pos<K, V> last_leaf_edge(LeafNode<K, V>* n, usize h) {
  for (; h > 0; --h) n = as_internal(n)->edges[n->len];
  return {n, 0, n->len};
}

// The pair right of an edge, ascending as long as the edge is the last of
// its node; the end position when there is none.
template <class K, class V>
inline Pos<K, V> next_kv_of_edge(Pos<K, V> e) {
  while (e.idx >= e.node->len) {
    InternalNode<K, V>* p = e.node->parent;
    if (p == nullptr) return {};
    e = {&p->data, e.height + 1, e.node->parent_idx};
  }
  return e;
}
// The pair left of an edge, or the end position.
template <class K, class V>
inline Pos<K, V> prev_kv_of_edge(Pos<K, V> e) {
  while (e.idx == 0) {
    InternalNode<K, V>* p = e.node->parent;
    if (p == nullptr) return {};
    e = {&p->data, e.height + 1, e.node->parent_idx};
  }
  return {e.node, e.height, e.idx - 1};
}

// The in-order successor of the pair at kv.
template <class K, class V>
inline Pos<K, V> next_kv(Pos<K, V> kv) {
  if (kv.height == 0) {
    if (kv.idx + 1 < kv.node->len) return {kv.node, 0, kv.idx + 1};
    return next_kv_of_edge<K, V>({kv.node, 0, kv.idx + 1});
  }
  Pos<K, V> leaf = first_leaf_edge(as_internal(kv.node)->edges[kv.idx + 1], kv.height - 1);
  return next_kv_of_edge(leaf);
}

// Starts loading every cache line of an object; the lines are 64 bytes and
// the object need not start on one.
inline void prefetch_lines(const void* obj, usize size) {
  usize first = reinterpret_cast<usize>(obj) & ~usize(63);
  usize end = reinterpret_cast<usize>(obj) + size;
  for (usize line = first; line < end; line += 64) __builtin_prefetch(reinterpret_cast<const void*>(line));
}

// From the end of a leaf up to the first ancestor pair right of it, or the
// end position.
template <class K, class V>
inline Pos<K, V> leave_leaf(LeafNode<K, V>* n) {
  usize h = 0;
  for (;;) {
    InternalNode<K, V>* parent = n->parent;
    if (parent == nullptr) return {};
    usize idx = n->parent_idx;
    n = &parent->data;
    ++h;
    if (idx < n->len) return {n, h, idx};
  }
}

// How many leaves ahead of the current one a walk in order has loading.
inline constexpr usize LEAVES_AHEAD = 4;

// From the internal pair at (n, h, idx) down to the leftmost leaf right of
// it. The leaves of a tree built in random order lie anywhere in memory, so
// the walk starts loading the next few leaves before it needs them: the
// parent's later children, and once those run out the first children of
// the parent's next sibling (itself loaded when the walk enters the
// parent).
template <class K, class V>
inline LeafNode<K, V>* enter_leaf(LeafNode<K, V>* n, usize h, usize idx) {
  LeafNode<K, V>* leaf = as_internal(n)->edges[idx + 1];
  for (--h; h > 0; --h) leaf = as_internal(leaf)->edges[0];
  InternalNode<K, V>* parent = leaf->parent;
  usize plen = parent->data.len;
  usize j = leaf->parent_idx;
  usize ahead = j + LEAVES_AHEAD;
  for (usize e = j == 0 ? 1 : ahead; e <= ahead && e <= plen; ++e)
    prefetch_lines(parent->edges[e], sizeof(LeafNode<K, V>));
  InternalNode<K, V>* grandparent = parent->data.parent;
  usize pj = parent->data.parent_idx;
  if (grandparent == nullptr || pj >= grandparent->data.len) return leaf;
  InternalNode<K, V>* next_parent = as_internal(grandparent->edges[pj + 1]);
  if (j == 0) prefetch_lines(next_parent, sizeof(InternalNode<K, V>));
  if (ahead > plen && ahead - plen - 1 <= next_parent->data.len)
    prefetch_lines(next_parent->edges[ahead - plen - 1], sizeof(LeafNode<K, V>));
  return leaf;
}

// One step of an in-order walk, in place: from a leaf pair to the next
// pair of that leaf, or at the leaf's end up to the first ancestor pair
// right of it; from an internal pair down to the first pair of the leftmost
// leaf right of it. Past the last pair it gives the end position.
template <class K, class V>
inline void step_forward(Pos<K, V>& p) {
  if (p.height == 0) {
    usize idx = p.idx + 1;
    if (idx < p.node->len) [[likely]] {
      p.idx = idx;
      return;
    }
    p = leave_leaf(p.node);
    return;
  }
  p = {enter_leaf(p.node, p.height, p.idx), 0, 0};
}

template <class K, class V>
inline Pos<K, V> prev_kv(Pos<K, V> kv) {
  if (kv.height == 0) {
    if (kv.idx > 0) return {kv.node, 0, kv.idx - 1};
    return prev_kv_of_edge<K, V>({kv.node, 0, 0});
  }
  Pos<K, V> leaf = last_leaf_edge(as_internal(kv.node)->edges[kv.idx], kv.height - 1);
  return prev_kv_of_edge(leaf);
}

template <class K, class V>
inline Pos<K, V> first_kv(const Root<K, V>& r) {
  if (r.node == nullptr) return {};
  return next_kv_of_edge(first_leaf_edge(r.node, r.height));
}
template <class K, class V>
inline Pos<K, V> last_kv(const Root<K, V>& r) {
  if (r.node == nullptr) return {};
  return prev_kv_of_edge(last_leaf_edge(r.node, r.height));
}

// The result of a search: the pair with an equal key, or the leaf edge
// where the key belongs.
template <class K, class V>
struct SearchResult {
  bool found;
  Pos<K, V> pos;
};

// Linear scan from index 0: the first equal key is found, the first
// greater one stops at its index, otherwise len.
template <class K, class V, class Q, class C>
inline usize find_key_index(const LeafNode<K, V>* n, const Q& key, const C& cmp, bool& found) {
  usize len = n->len;
  const K* keys = n->keys();
  if constexpr (std::is_integral_v<K> && std::is_same_v<Q, K> && std::is_same_v<C, DefaultOrder>) {
    // The same scan with one comparison per key: skip the smaller keys,
    // then the key it stopped at is equal or greater. One branch per key
    // that the processor predicts and runs ahead of: descending a large
    // tree waits on memory, and a branch-free count would wait for every
    // key of the node before it could load the child.
    usize i = 0;
    while (i < len && keys[i] < key) ++i;
    found = i < len && keys[i] == key;
    return i;
  }
  for (usize i = 0; i < len; ++i) {
    auto c = cmp(key, keys[i]);
    if (c == 0) {
      found = true;
      return i;
    }
    if (c < 0) {
      found = false;
      return i;
    }
  }
  found = false;
  return len;
}

// Inlined into each caller: the result then stays in registers instead of
// going out through memory and back.
template <class K, class V, class Q, class C>
[[gnu::always_inline]] inline SearchResult<K, V> search_tree(const Root<K, V>& r, const Q& key, const C& cmp) {
  LeafNode<K, V>* n = r.node;
  usize h = r.height;
  for (;;) {
    bool found;
    usize i = find_key_index(n, key, cmp, found);
    if (found) return {true, {n, h, i}};
    if (h == 0) return {false, {n, 0, i}};
    n = as_internal(n)->edges[i];
    --h;
  }
}

// Inserts the pair at leaf edge e, splitting full nodes up to the root.
// Returns the position of the new pair.
template <class K, class V>
Pos<K, V> insert_recursing(Root<K, V>& root, Pos<K, V> e, K* k, V* v) {
  LeafNode<K, V>* leaf = e.node;
  if (leaf->len < CAPACITY) {
    insert_fit_leaf(leaf, e.idx, k, v);
    return {leaf, 0, e.idx};
  }
  SplitPoint sp = splitpoint(e.idx);
  // The pair moving up and the one the next split takes out trade slots.
  Slot<K> ks[2];
  Slot<V> vs[2];
  K* mk = ks[0].get();
  V* mv = vs[0].get();
  LeafNode<K, V>* right = split_leaf(leaf, sp.middle, mk, mv);
  LeafNode<K, V>* target = sp.left ? leaf : right;
  insert_fit_leaf(target, sp.insert_idx, k, v);
  Pos<K, V> result{target, 0, sp.insert_idx};

  LeafNode<K, V>* node = leaf;
  for (usize turn = 1;; turn ^= 1) {
    InternalNode<K, V>* parent = node->parent;
    if (parent == nullptr) {
      InternalNode<K, V>* new_root = new_internal<K, V>();
      new_root->edges[0] = node;
      insert_fit_internal(new_root, 0, mk, mv, right);
      correct_child_link(new_root, 0);
      root.node = &new_root->data;
      root.height += 1;
      return result;
    }
    usize pidx = node->parent_idx;
    if (parent->data.len < CAPACITY) {
      insert_fit_internal(parent, pidx, mk, mv, right);
      return result;
    }
    SplitPoint psp = splitpoint(pidx);
    K* k2 = ks[turn].get();
    V* v2 = vs[turn].get();
    InternalNode<K, V>* right2 = split_internal(parent, psp.middle, k2, v2);
    insert_fit_internal(psp.left ? parent : right2, psp.insert_idx, mk, mv, right);
    mk = k2;
    mv = v2;
    right = &right2->data;
    node = &parent->data;
  }
}

// Repairs an underfull non-root node at height h through its parent:
// merge with the sibling when both fit in one node, else steal `steal`
// pairs from it (the whole deficit when steal is 0). *tracked, an edge of
// the node, follows the pairs. Returns the parent when it merged (it lost a
// pair), null otherwise.
template <class K, class V>
InternalNode<K, V>* fix_through_parent(LeafNode<K, V>* n, usize h, usize steal, Pos<K, V>* tracked) {
  InternalNode<K, V>* parent = n->parent;
  usize pi = n->parent_idx;
  if (pi > 0) {
    LeafNode<K, V>* left = parent->edges[pi - 1];
    if (usize(left->len) + 1 + n->len <= CAPACITY) {
      usize ll = left->len;
      do_merge(parent, pi - 1, h);
      if (tracked != nullptr && tracked->node == n) *tracked = {left, h, ll + 1 + tracked->idx};
      return parent;
    }
    usize count = steal != 0 ? steal : MIN_LEN - n->len;
    bulk_steal_left(parent, pi - 1, count, h);
    if (tracked != nullptr && tracked->node == n) tracked->idx += count;
    return nullptr;
  }
  LeafNode<K, V>* right = parent->edges[1];
  if (usize(n->len) + 1 + right->len <= CAPACITY) {
    do_merge(parent, 0, h);
    return parent;
  }
  usize count = steal != 0 ? steal : MIN_LEN - n->len;
  bulk_steal_right(parent, 0, count, h);
  return nullptr;
}

// Removes the pair at leaf position kv into k/v, then repairs the leaf and,
// after a merge, its ancestors. Returns the leaf edge where the pair was,
// tracked through the repairs.
template <class K, class V>
Pos<K, V> remove_leaf_kv(Root<K, V>& root, Pos<K, V> kv, K* k, V* v) {
  LeafNode<K, V>* leaf = kv.node;
  remove_from_node(leaf, kv.idx, k, v);
  Pos<K, V> pos{leaf, 0, kv.idx};
  if (leaf->len >= MIN_LEN || leaf->parent == nullptr) return pos;
  InternalNode<K, V>* merged_into = fix_through_parent<K, V>(leaf, 0, 1, &pos);
  usize h = 1;
  while (merged_into != nullptr) {
    LeafNode<K, V>* n = &merged_into->data;
    if (n->parent == nullptr) {
      if (n->len == 0) {
        // An emptied internal root gives way to its only child.
        LeafNode<K, V>* child = merged_into->edges[0];
        child->parent = nullptr;
        root.node = child;
        root.height -= 1;
        free_node(n, h);
      }
      break;
    }
    if (n->len >= MIN_LEN) break;
    merged_into = fix_through_parent<K, V>(n, h, 0, static_cast<Pos<K, V>*>(nullptr));
    ++h;
  }
  return pos;
}

// Removes the pair at kv (any level) into k/v. An internal pair is replaced
// by its in-order predecessor taken from a leaf. Returns the position of
// the removed pair's successor afterwards (the end position when none).
template <class K, class V>
Pos<K, V> remove_kv(Root<K, V>& root, Pos<K, V> kv, K* k, V* v) {
  if (kv.height == 0) return next_kv_of_edge(remove_leaf_kv(root, kv, k, v));
  Pos<K, V> leaf = last_leaf_edge(as_internal(kv.node)->edges[kv.idx], kv.height - 1);
  Slot<K> pk;
  Slot<V> pv;
  Pos<K, V> edge = remove_leaf_kv(root, {leaf.node, 0, leaf.idx - 1}, pk.get(), pv.get());
  // The internal pair is the one right of the tracked edge: the repairs may
  // have moved it (even down into that leaf), never past that edge.
  Pos<K, V> internal = next_kv_of_edge(edge);
  if (internal.node == nullptr) __builtin_unreachable();
  relocate1(k, internal.node->keys() + internal.idx);
  relocate1(v, internal.node->vals() + internal.idx);
  relocate1(internal.node->keys() + internal.idx, pk.get());
  relocate1(internal.node->vals() + internal.idx, pv.get());
  return next_kv(internal);
}

// Destroys every pair of the subtree and frees its nodes.
template <class K, class V>
void destroy_subtree(LeafNode<K, V>* n, usize h) {
  if (h > 0) {
    for (usize i = 0; i <= n->len; ++i) destroy_subtree(as_internal(n)->edges[i], h - 1);
  }
  if constexpr (!std::is_trivially_destructible_v<K>)
    for (usize i = 0; i < n->len; ++i) n->keys()[i].~K();
  if constexpr (!std::is_trivially_destructible_v<V>)
    for (usize i = 0; i < n->len; ++i) n->vals()[i].~V();
  free_node(n, h);
}

// Frees the nodes of a subtree whose pairs have all been moved out.
template <class K, class V>
void free_subtree(LeafNode<K, V>* n, usize h) {
  if (h > 0) {
    for (usize i = 0; i <= n->len; ++i) free_subtree(as_internal(n)->edges[i], h - 1);
  }
  free_node(n, h);
}

}  // namespace ktl::collections::detail
