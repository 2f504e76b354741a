// Building a tree from pairs that arrive in strictly ascending key order,
// in time linear in their number: what append and split_off use instead of
// one insertion (one search, maybe splits) per pair.
//
// Pairs go to the end of the last leaf. When that leaf is full, the pair
// goes up instead, to the end of the lowest ancestor on the right border
// with room (a new root above the old one when there is none), and a fresh
// chain of empty nodes down to a new last leaf hangs right of it. So every
// node left of the right border is full, and at the end only right-border
// nodes can hold fewer than the minimum; each of those then takes the
// pairs it lacks from its full left sibling through their parent (the
// removal's bulk steal), which leaves that sibling at least 6 pairs. The
// result meets every node invariant of the map.
#pragma once
#include <new>
#include <utility>

#include "ktl/heap/collections/btree/navigate.hpp"

namespace ktl::collections::detail {

template <class K, class V>
class BulkBuilder {
 public:
  BulkBuilder() = default;
  BulkBuilder(const BulkBuilder&) = delete;
  BulkBuilder& operator=(const BulkBuilder&) = delete;
  // Pairs pushed but not taken by finish() are destroyed.
  ~BulkBuilder() {
    if (root_.node != nullptr) destroy_subtree(root_.node, root_.height);
  }

  // Appends a pair; its key must sort after every key pushed before.
  void push(K&& k, V&& v) {
    if (root_.node == nullptr) {
      root_.node = new_leaf<K, V>();
      last_leaf_ = root_.node;
    }
    LeafNode<K, V>* into = last_leaf_;
    usize height = 0;
    if (into->len == CAPACITY) {
      InternalNode<K, V>* open = open_ancestor(height);
      into = &open->data;
    }
    usize i = into->len;
    ::new (static_cast<void*>(into->keys() + i)) K(std::move(k));
    ::new (static_cast<void*>(into->vals() + i)) V(std::move(v));
    into->len = u16(i + 1);
    if (height > 0) {
      InternalNode<K, V>* in = as_internal(into);
      in->edges[i + 1] = new_chain(height - 1);
      correct_child_link(in, i + 1);
    }
    ++length_;
  }

  usize len() const { return length_; }

  // The finished tree (no root when nothing was pushed) and its length; the
  // builder is empty afterwards.
  Root<K, V> finish(usize& length) {
    fix_right_border();
    Root<K, V> r = root_;
    length = length_;
    root_ = {};
    last_leaf_ = nullptr;
    length_ = 0;
    return r;
  }

 private:
  // The lowest ancestor of the last leaf with room, growing the tree by a
  // new root when all are full; `height` becomes its height.
  InternalNode<K, V>* open_ancestor(usize& height) {
    LeafNode<K, V>* n = last_leaf_;
    for (height = 1;; ++height) {
      InternalNode<K, V>* p = n->parent;
      if (p == nullptr) {
        InternalNode<K, V>* r = new_internal<K, V>();
        r->edges[0] = root_.node;
        correct_child_link(r, 0);
        root_.node = &r->data;
        root_.height = height;
        return r;
      }
      if (p->data.len < CAPACITY) return p;
      n = &p->data;
    }
  }
  // Empty nodes from height h down to a new last leaf; returns the top.
  LeafNode<K, V>* new_chain(usize h) {
    if (h == 0) {
      last_leaf_ = new_leaf<K, V>();
      return last_leaf_;
    }
    InternalNode<K, V>* top = new_internal<K, V>();
    top->edges[0] = new_chain(h - 1);
    correct_child_link(top, 0);
    return &top->data;
  }
  // Top-down along the right border: an underfull last child takes what it
  // lacks from its (full) left sibling.
  void fix_right_border() {
    LeafNode<K, V>* n = root_.node;
    for (usize h = root_.height; h > 0; --h) {
      InternalNode<K, V>* in = as_internal(n);
      usize last = in->data.len;
      LeafNode<K, V>* c = in->edges[last];
      if (c->len < MIN_LEN) bulk_steal_left(in, last - 1, MIN_LEN - c->len, h - 1);
      n = c;
    }
  }

  Root<K, V> root_;
  LeafNode<K, V>* last_leaf_ = nullptr;
  usize length_ = 0;
};

}  // namespace ktl::collections::detail
