// The B-tree's nodes and the operations that change one node or a parent
// with two children: fitting insertion, splitting, merging and stealing.
//
// Node layout: a leaf holds the parent link, room for CAPACITY keys and
// CAPACITY values, its edge index in the parent and its length; an internal
// node is a leaf followed by CAPACITY + 1 child pointers. Keys and values
// move by memcpy when their types are trivially relocatable, otherwise by
// move construction and destruction of the source.
#pragma once
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/relocate.hpp"
#include "ktl/heap/alloc.hpp"

namespace ktl::collections::detail {

inline constexpr usize B = 6;
inline constexpr usize CAPACITY = 2 * B - 1;
inline constexpr usize MIN_LEN = B - 1;
inline constexpr usize KV_IDX_CENTER = B - 1;
inline constexpr usize EDGE_IDX_LEFT_OF_CENTER = B - 1;
inline constexpr usize EDGE_IDX_RIGHT_OF_CENTER = B;

template <class K, class V>
struct InternalNode;

template <class K, class V>
struct LeafNode {
  InternalNode<K, V>* parent;
  alignas(K) unsigned char key_bytes[CAPACITY * sizeof(K)];
  alignas(V) unsigned char val_bytes[CAPACITY * sizeof(V)];
  u16 parent_idx;
  u16 len;

  K* keys() { return reinterpret_cast<K*>(key_bytes); }
  V* vals() { return reinterpret_cast<V*>(val_bytes); }
  const K* keys() const { return reinterpret_cast<const K*>(key_bytes); }
  const V* vals() const { return reinterpret_cast<const V*>(val_bytes); }
};

template <class K, class V>
struct InternalNode {
  LeafNode<K, V> data;
  LeafNode<K, V>* edges[CAPACITY + 1];
};

template <class K, class V>
inline InternalNode<K, V>* as_internal(LeafNode<K, V>* n) {
  return reinterpret_cast<InternalNode<K, V>*>(n);
}

template <class K, class V>
LeafNode<K, V>* new_leaf() {
  void* p = alloc::exchange_malloc(sizeof(LeafNode<K, V>), alignof(LeafNode<K, V>));
  auto* n = static_cast<LeafNode<K, V>*>(p);
  n->parent = nullptr;
  n->parent_idx = 0;
  n->len = 0;
  return n;
}
template <class K, class V>
InternalNode<K, V>* new_internal() {
  void* p = alloc::exchange_malloc(sizeof(InternalNode<K, V>), alignof(InternalNode<K, V>));
  auto* n = static_cast<InternalNode<K, V>*>(p);
  n->data.parent = nullptr;
  n->data.parent_idx = 0;
  n->data.len = 0;
  return n;
}
// Frees a node's memory (its pairs are already gone); height 0 is a leaf.
template <class K, class V>
void free_node(LeafNode<K, V>* n, usize height) {
  if (height == 0)
    alloc::box_free(n, sizeof(LeafNode<K, V>), alignof(LeafNode<K, V>));
  else
    alloc::box_free(n, sizeof(InternalNode<K, V>), alignof(InternalNode<K, V>));
}

// Moves n live objects from src to the uninitialised dst; the ranges may
// overlap. Afterwards src holds no live objects outside dst.
template <class T>
inline void relocate(T* dst, T* src, usize n) {
  if (n == 0 || dst == src) return;
  if constexpr (std::is_trivially_copyable_v<T> && sizeof(T) <= 16) {
    // At most 11 small elements: a plain loop beats a call to memmove.
    if (dst < src) {
      for (usize i = 0; i < n; ++i) dst[i] = src[i];
    } else {
      for (usize i = n; i-- > 0;) dst[i] = src[i];
    }
  } else if constexpr (is_trivially_relocatable_v<T>) {
    __builtin_memmove(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(T));
  } else if (dst < src) {
    for (usize i = 0; i < n; ++i) {
      ::new (static_cast<void*>(dst + i)) T(std::move(src[i]));
      src[i].~T();
    }
  } else {
    for (usize i = n; i-- > 0;) {
      ::new (static_cast<void*>(dst + i)) T(std::move(src[i]));
      src[i].~T();
    }
  }
}
template <class T>
inline void relocate1(T* dst, T* src) {
  relocate(dst, src, 1);
}

// Uninitialised room for one object.
template <class T>
struct Slot {
  alignas(T) unsigned char bytes[sizeof(T)];
  T* get() { return reinterpret_cast<T*>(bytes); }
};

template <class K, class V>
inline void correct_child_link(InternalNode<K, V>* n, usize i) {
  LeafNode<K, V>* child = n->edges[i];
  child->parent = n;
  child->parent_idx = u16(i);
}
template <class K, class V>
inline void correct_child_links(InternalNode<K, V>* n, usize from, usize to) {
  for (usize i = from; i < to; ++i) correct_child_link(n, i);
}

// Puts the pair at key index idx of a node with room (len < CAPACITY).
template <class K, class V>
void insert_fit_leaf(LeafNode<K, V>* n, usize idx, K* k, V* v) {
  usize len = n->len;
  relocate(n->keys() + idx + 1, n->keys() + idx, len - idx);
  relocate(n->vals() + idx + 1, n->vals() + idx, len - idx);
  relocate1(n->keys() + idx, k);
  relocate1(n->vals() + idx, v);
  n->len = u16(len + 1);
}
// As insert_fit_leaf, with `edge` as the child right of the new pair.
template <class K, class V>
void insert_fit_internal(InternalNode<K, V>* n, usize idx, K* k, V* v, LeafNode<K, V>* edge) {
  usize len = n->data.len;
  insert_fit_leaf(&n->data, idx, k, v);
  for (usize i = len + 1; i > idx + 1; --i) n->edges[i] = n->edges[i - 1];
  n->edges[idx + 1] = edge;
  correct_child_links(n, idx + 1, len + 2);
}

// Where a full node splits for an insertion at edge index e: the middle
// pair, whether the new pair goes left, and its edge index there.
struct SplitPoint {
  usize middle;
  bool left;
  usize insert_idx;
};
inline SplitPoint splitpoint(usize edge_idx) {
  if (edge_idx < EDGE_IDX_LEFT_OF_CENTER) return {KV_IDX_CENTER - 1, true, edge_idx};
  if (edge_idx == EDGE_IDX_LEFT_OF_CENTER) return {KV_IDX_CENTER, true, edge_idx};
  if (edge_idx == EDGE_IDX_RIGHT_OF_CENTER) return {KV_IDX_CENTER, false, 0};
  return {KV_IDX_CENTER + 1, false, edge_idx - (KV_IDX_CENTER + 1 + 1)};
}

// Moves the pairs after `middle` into a new node and the middle pair into
// k/v; the node keeps the pairs before it.
template <class K, class V>
LeafNode<K, V>* split_leaf(LeafNode<K, V>* n, usize middle, K* k, V* v) {
  LeafNode<K, V>* right = new_leaf<K, V>();
  usize new_len = n->len - middle - 1;
  relocate1(k, n->keys() + middle);
  relocate1(v, n->vals() + middle);
  relocate(right->keys(), n->keys() + middle + 1, new_len);
  relocate(right->vals(), n->vals() + middle + 1, new_len);
  right->len = u16(new_len);
  n->len = u16(middle);
  return right;
}
template <class K, class V>
InternalNode<K, V>* split_internal(InternalNode<K, V>* n, usize middle, K* k, V* v) {
  InternalNode<K, V>* right = new_internal<K, V>();
  usize old_len = n->data.len;
  usize new_len = old_len - middle - 1;
  relocate1(k, n->data.keys() + middle);
  relocate1(v, n->data.vals() + middle);
  relocate(right->data.keys(), n->data.keys() + middle + 1, new_len);
  relocate(right->data.vals(), n->data.vals() + middle + 1, new_len);
  for (usize i = 0; i <= new_len; ++i) right->edges[i] = n->edges[middle + 1 + i];
  right->data.len = u16(new_len);
  n->data.len = u16(middle);
  correct_child_links(right, 0, new_len + 1);
  return right;
}

// Takes the pair at idx out of a node into k/v, shifting later pairs left.
template <class K, class V>
void remove_from_node(LeafNode<K, V>* n, usize idx, K* k, V* v) {
  usize len = n->len;
  relocate1(k, n->keys() + idx);
  relocate1(v, n->vals() + idx);
  relocate(n->keys() + idx, n->keys() + idx + 1, len - idx - 1);
  relocate(n->vals() + idx, n->vals() + idx + 1, len - idx - 1);
  n->len = u16(len - 1);
}

// Merges the children left and right of parent pair kv_idx into the left
// one, with the parent pair between them; frees the right child. `height`
// is the children's height.
template <class K, class V>
void do_merge(InternalNode<K, V>* parent, usize kv_idx, usize height) {
  LeafNode<K, V>* left = parent->edges[kv_idx];
  LeafNode<K, V>* right = parent->edges[kv_idx + 1];
  usize ll = left->len;
  usize rl = right->len;
  usize plen = parent->data.len;
  remove_from_node(&parent->data, kv_idx, left->keys() + ll, left->vals() + ll);
  relocate(left->keys() + ll + 1, right->keys(), rl);
  relocate(left->vals() + ll + 1, right->vals(), rl);
  for (usize i = kv_idx + 1; i < plen; ++i) parent->edges[i] = parent->edges[i + 1];
  correct_child_links(parent, kv_idx + 1, plen);
  left->len = u16(ll + 1 + rl);
  if (height > 0) {
    InternalNode<K, V>* l = as_internal(left);
    InternalNode<K, V>* r = as_internal(right);
    for (usize i = 0; i <= rl; ++i) l->edges[ll + 1 + i] = r->edges[i];
    correct_child_links(l, ll + 1, ll + rl + 2);
  }
  free_node(right, height);
}

// Rotates `count` pairs from the left child of parent pair kv_idx through
// the parent into the front of the right child.
template <class K, class V>
void bulk_steal_left(InternalNode<K, V>* parent, usize kv_idx, usize count, usize height) {
  LeafNode<K, V>* left = parent->edges[kv_idx];
  LeafNode<K, V>* right = parent->edges[kv_idx + 1];
  usize ll = left->len;
  usize rl = right->len;
  relocate(right->keys() + count, right->keys(), rl);
  relocate(right->vals() + count, right->vals(), rl);
  relocate(right->keys(), left->keys() + ll - count + 1, count - 1);
  relocate(right->vals(), left->vals() + ll - count + 1, count - 1);
  relocate1(right->keys() + count - 1, parent->data.keys() + kv_idx);
  relocate1(right->vals() + count - 1, parent->data.vals() + kv_idx);
  relocate1(parent->data.keys() + kv_idx, left->keys() + ll - count);
  relocate1(parent->data.vals() + kv_idx, left->vals() + ll - count);
  left->len = u16(ll - count);
  right->len = u16(rl + count);
  if (height > 0) {
    InternalNode<K, V>* l = as_internal(left);
    InternalNode<K, V>* r = as_internal(right);
    for (usize i = rl + 1; i-- > 0;) r->edges[i + count] = r->edges[i];
    for (usize i = 0; i < count; ++i) r->edges[i] = l->edges[ll - count + 1 + i];
    correct_child_links(r, 0, rl + count + 1);
  }
}

// Rotates `count` pairs from the right child of parent pair kv_idx through
// the parent onto the end of the left child.
template <class K, class V>
void bulk_steal_right(InternalNode<K, V>* parent, usize kv_idx, usize count, usize height) {
  LeafNode<K, V>* left = parent->edges[kv_idx];
  LeafNode<K, V>* right = parent->edges[kv_idx + 1];
  usize ll = left->len;
  usize rl = right->len;
  relocate1(left->keys() + ll, parent->data.keys() + kv_idx);
  relocate1(left->vals() + ll, parent->data.vals() + kv_idx);
  relocate(left->keys() + ll + 1, right->keys(), count - 1);
  relocate(left->vals() + ll + 1, right->vals(), count - 1);
  relocate1(parent->data.keys() + kv_idx, right->keys() + count - 1);
  relocate1(parent->data.vals() + kv_idx, right->vals() + count - 1);
  relocate(right->keys(), right->keys() + count, rl - count);
  relocate(right->vals(), right->vals() + count, rl - count);
  left->len = u16(ll + count);
  right->len = u16(rl - count);
  if (height > 0) {
    InternalNode<K, V>* l = as_internal(left);
    InternalNode<K, V>* r = as_internal(right);
    for (usize i = 0; i < count; ++i) l->edges[ll + 1 + i] = r->edges[i];
    for (usize i = 0; i + count <= rl; ++i) r->edges[i] = r->edges[i + count];
    correct_child_links(l, ll + 1, ll + count + 1);
    correct_child_links(r, 0, rl - count + 1);
  }
}

}  // namespace ktl::collections::detail
