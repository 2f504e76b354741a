// BTreeMap<K, V, Compare>: an ordered map on a B-tree of nodes with up to
// 11 pairs each.
//
//   ktl::BTreeMap<u64, ktl::String> m;
//   m.insert(2, ktl::String::from("two"));           // None
//   m.insert(1, ktl::String::from("one"));
//   m.get(2);                                        // Some("two")
//   m.entry(3).or_insert(ktl::String::from("three"));
//   for (auto [k, v] : m) use(k, v);                 // ascending keys
//   for (auto [k, v] : m.range(Bound<u64>::included(2), Bound<u64>::unbounded())) ...
//   m.remove(1);                                     // Some("one")
//
// Ordering point: keys are compared by `Compare{}(a, b)`, which returns a
// std ordering (less: a sorts first). The default, DefaultOrder, uses
// `a <=> b` when the type has it, else `<` both ways. OsString and str
// compare their bytes as unsigned values (memcmp, then the shorter first).
// Lookups take any Q the comparator accepts with a key (get(str) on a map
// of String keys, for example).
//
// Contract: no operation panics by itself except range() with a start
// after its end ("range start is greater than range end in BTreeMap") or
// both bounds excluded at one key ("range start and end are equal and
// excluded in BTreeMap"). A comparison that panics or throws leaves the map
// unchanged: every search ends before the tree changes. Node allocation
// failure ends in the allocation error path. Iterators and references stay
// valid until the map is changed.
#pragma once
#include <compare>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/heap/collections/btree/bulk.hpp"
#include "ktl/heap/collections/btree/navigate.hpp"
#include "ktl/heap/vec.hpp"

namespace ktl::collections {

// A cursor insertion whose key would break the order with its neighbours.
// Display "key is not properly ordered relative to neighbors".
struct UnorderedKeyError {
  friend constexpr bool operator==(UnorderedKeyError, UnorderedKeyError) { return true; }
};

// One end of a key range: included, excluded, or none. Holds a reference.
template <class Q>
class Bound {
 public:
  // Which of the three ends this is.
  enum class Kind : u8 { Included, Excluded, Unbounded };
  // The three ends; included and excluded borrow `k`, which must outlive the
  // Bound.
  static Bound included(const Q& k) { return Bound(Kind::Included, &k); }
  static Bound excluded(const Q& k) { return Bound(Kind::Excluded, &k); }
  static Bound unbounded() { return Bound(Kind::Unbounded, nullptr); }
  // Which end this is.
  Kind kind() const { return kind_; }
  // The borrowed key; only valid for Included and Excluded (Unbounded holds
  // none).
  const Q& key() const { return *key_; }

 private:
  Bound(Kind k, const Q* q) : kind_(k), key_(q) {}
  Kind kind_;
  const Q* key_;
};

template <class K, class V, class C>
class BTreeMap;
template <class T, class C>
class BTreeSet;

namespace detail {

enum class Yield { Pairs, PairsMut, Keys, Values, ValuesMut };

// A position in ascending order over a map; the end position is past the
// last pair, and stepping back from it gives the last pair. Usable as a
// C++20 bidirectional iterator (range-for, std::ranges).
template <class K, class V, Yield Y>
class MapIter {
 public:
  using difference_type = std::ptrdiff_t;
  using value_type = std::conditional_t<
      Y == Yield::Pairs, std::pair<const K&, const V&>,
      std::conditional_t<Y == Yield::PairsMut, std::pair<const K&, V&>,
                         std::conditional_t<Y == Yield::Keys, K, V>>>;
  using reference = std::conditional_t<
      Y == Yield::Pairs || Y == Yield::PairsMut, value_type,
      std::conditional_t<Y == Yield::Keys, const K&,
                         std::conditional_t<Y == Yield::Values, const V&, V&>>>;

  MapIter() = default;
  MapIter(const Root<K, V>* root, Pos<K, V> pos) : root_(root), pos_(pos) {}

  reference operator*() const {
    K& k = pos_.node->keys()[pos_.idx];
    V& v = pos_.node->vals()[pos_.idx];
    if constexpr (Y == Yield::Pairs || Y == Yield::PairsMut)
      return reference(k, v);
    else if constexpr (Y == Yield::Keys)
      return k;
    else
      return v;
  }
  MapIter& operator++() {
    step_forward(pos_);
    return *this;
  }
  MapIter operator++(int) {
    MapIter t = *this;
    ++*this;
    return t;
  }
  MapIter& operator--() {
    pos_ = pos_.node == nullptr ? last_kv(*root_) : prev_kv(pos_);
    return *this;
  }
  MapIter operator--(int) {
    MapIter t = *this;
    --*this;
    return t;
  }
  friend bool operator==(const MapIter& a, const MapIter& b) { return a.pos_ == b.pos_; }
  Pos<K, V> pos() const { return pos_; }

 private:
  const Root<K, V>* root_ = nullptr;
  Pos<K, V> pos_;
};

}  // namespace detail

// A double-ended run of a map's pairs (or keys, or values) in ascending
// order: range-for over it, or next()/next_back() until None.
template <class It>
class MapRange {
 public:
  // What next and next_back yield: a pair of references, or a key or value
  // reference.
  using Item = typename It::reference;
  // The items from `front` up to (not including) `back`; the map must outlive
  // the range and not change in shape (no insert or remove) while it is used.
  MapRange(It front, It back) : front_(front), back_(back) {}
  // The remaining run as iterator positions, for range-for.
  It begin() const { return front_; }
  It end() const { return back_; }
  // Takes the smallest remaining item, none when the run is empty. O(1)
  // amortised.
  Option<Item> next() {
    if (front_ == back_) return None;
    Item out = *front_;
    ++front_;
    ++taken_;
    return Option<Item>(out);
  }
  // Takes the largest remaining item, none when the run is empty.
  Option<Item> next_back() {
    if (front_ == back_) return None;
    --back_;
    ++taken_;
    return Option<Item>(*back_);
  }
  // The number of items left (counted when the range was not the whole map).
  usize len() const {
    if (known_len_ != usize(-1)) return known_len_ - taken_;
    usize n = 0;
    for (It i = front_; i != back_; ++i) ++n;
    return n;
  }
  // Records that the run holds `n` items, so that len is O(1).
  MapRange& with_len(usize n) {
    known_len_ = n;
    return *this;
  }

 private:
  It front_;
  It back_;
  usize known_len_ = usize(-1);
  usize taken_ = 0;
};

// Moves the pairs of a map out in ascending order (next) or descending
// order (next_back); what is left is destroyed with the iterator, and every
// node freed.
template <class K, class V>
class IntoIter {
 public:
  // Takes over the remaining pairs; `o` is left empty.
  IntoIter(IntoIter&& o) noexcept
      : root_(o.root_), front_(o.front_), back_(o.back_), len_(o.len_) {
    o.root_ = {};
    o.len_ = 0;
  }
  IntoIter& operator=(IntoIter&&) = delete;
  ~IntoIter() {
    while (len_ > 0) (void)take_front();
    if (root_.node != nullptr) collections::detail::free_subtree(root_.node, root_.height);
  }
  // The pairs not yet moved out.
  usize len() const { return len_; }
  // Moves out the smallest remaining pair, none when all were taken.
  Option<std::pair<K, V>> next() {
    if (len_ == 0) return None;
    return Option<std::pair<K, V>>(take_front());
  }
  // Moves out the largest remaining pair, none when all were taken.
  Option<std::pair<K, V>> next_back() {
    if (len_ == 0) return None;
    --len_;
    std::pair<K, V> out = take(back_);
    if (len_ > 0) back_ = collections::detail::prev_kv(back_);
    return Option<std::pair<K, V>>(std::move(out));
  }

  // Range-for: each pair is moved out once as the loop reaches it.
  class iterator {
   public:
    // The iterator concept's types: a signed distance, the pair, and a
    // reference to the pair the loop is at.
    using difference_type = std::ptrdiff_t;
    using value_type = std::pair<K, V>;
    using reference = std::pair<K, V>&;
    iterator() = default;
    // Moves out the first pair of `it`, which must outlive the iterator.
    explicit iterator(IntoIter* it) : it_(it) { advance(); }
    // The pair the loop is at (it may be moved from); only valid before the
    // end.
    reference operator*() const { return *cur_; }
    // Moves out the next pair; the previous one is destroyed.
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.cur_.is_none() && b.cur_.is_none();
    }

   private:
    void advance() { cur_ = it_->next(); }
    IntoIter* it_ = nullptr;
    mutable Option<std::pair<K, V>> cur_;
  };
  // Looping moves the pairs out from the front; end is the exhausted state.
  iterator begin() { return iterator(this); }
  iterator end() { return iterator(); }

 private:
  template <class, class, class>
  friend class BTreeMap;
  using Pos = collections::detail::Pos<K, V>;
  IntoIter(collections::detail::Root<K, V> root, usize len) : root_(root), len_(len) {
    front_ = collections::detail::first_kv(root_);
    back_ = collections::detail::last_kv(root_);
  }
  static std::pair<K, V> take(Pos p) {
    K* k = p.node->keys() + p.idx;
    V* v = p.node->vals() + p.idx;
    std::pair<K, V> out(std::move(*k), std::move(*v));
    k->~K();
    v->~V();
    return out;
  }
  std::pair<K, V> take_front() {
    --len_;
    std::pair<K, V> out = take(front_);
    if (len_ > 0) front_ = collections::detail::next_kv(front_);
    return out;
  }
  collections::detail::Root<K, V> root_;
  Pos front_;
  Pos back_;
  usize len_;
};

namespace detail {
// The map moves by its bytes (no node points back at it) when its
// comparator does.
template <bool>
struct RelocatableWhen {};
template <>
struct RelocatableWhen<true> {
  using trivially_relocatable = void;
};
}  // namespace detail

// An ordered map from K to V on a B-tree (ordered by C); iteration is in ascending key order.
template <class K, class V, class C = DefaultOrder>
class BTreeMap : public detail::RelocatableWhen<is_trivially_relocatable_v<C>> {
  using Root = detail::Root<K, V>;
  using Pos = detail::Pos<K, V>;
  using Leaf = detail::LeafNode<K, V>;

 public:
  // The key and value types.
  using key_type = K;
  using mapped_type = V;
  // The ranges iter, iter_mut, keys, values and values_mut give: pairs of
  // references (the key always const), keys, values, mutable values.
  using Iter = MapRange<detail::MapIter<K, V, detail::Yield::Pairs>>;
  using IterMut = MapRange<detail::MapIter<K, V, detail::Yield::PairsMut>>;
  using Keys = MapRange<detail::MapIter<K, V, detail::Yield::Keys>>;
  using Values = MapRange<detail::MapIter<K, V, detail::Yield::Values>>;
  using ValuesMut = MapRange<detail::MapIter<K, V, detail::Yield::ValuesMut>>;
  // Bidirectional iterators over the pairs (`std::pair<const K&, const V&>`,
  // or with `V&`), ascending.
  using const_iterator = detail::MapIter<K, V, detail::Yield::Pairs>;
  using iterator = detail::MapIter<K, V, detail::Yield::PairsMut>;

  // An empty map; allocates nothing.
  BTreeMap() = default;
  // An empty map ordered by `cmp`; allocates nothing.
  explicit BTreeMap(C cmp) : cmp_(std::move(cmp)) {}
  // The pairs inserted in order (copied); a later equal key replaces the
  // earlier value.
  BTreeMap(std::initializer_list<std::pair<K, V>> init) {
    for (const auto& kv : init) insert(kv.first, kv.second);
  }
  // Takes over the tree; `o` is left empty.
  BTreeMap(BTreeMap&& o) noexcept : root_(o.root_), length_(o.length_), cmp_(std::move(o.cmp_)) {
    o.root_ = {};
    o.length_ = 0;
  }
  // Destroys this map's own pairs, then takes over `o`'s tree.
  BTreeMap& operator=(BTreeMap&& o) noexcept {
    if (this != &o) {
      clear();
      root_ = o.root_;
      length_ = o.length_;
      cmp_ = std::move(o.cmp_);
      o.root_ = {};
      o.length_ = 0;
    }
    return *this;
  }
  // Copies are explicit: `m.clone()` (same tree shape, keys and values copied).
  BTreeMap(const BTreeMap&) = delete;
  BTreeMap& operator=(const BTreeMap&) = delete;
  // A deep copy (see above).
  BTreeMap clone() const {
    BTreeMap out(cmp_);
    if (root_.node != nullptr) {
      out.root_.node = clone_subtree(root_.node, root_.height);
      out.root_.height = root_.height;
      out.length_ = length_;
    }
    return out;
  }
  // Destroys every pair and frees every node.
  ~BTreeMap() { clear(); }

  // The number of pairs. O(1).
  usize len() const { return length_; }
  bool is_empty() const { return length_ == 0; }
  // Destroys every pair and frees every node.
  void clear() {
    if (root_.node != nullptr) detail::destroy_subtree(root_.node, root_.height);
    root_ = {};
    length_ = 0;
  }

  // The value for a key equal to `key`, or None.
  template <class Q = K>
  Option<const V&> get(const Q& key) const& KTL_LIFETIME_BOUND {
    Option<Pos> p = find(key);
    if (p.is_none()) return None;
    return Option<const V&>(val_at(*p));
  }
  template <class Q = K>
  Option<const V&> get(const Q& key, ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  template <class Q = K>
  Option<V&> get_mut(const Q& key) & KTL_LIFETIME_BOUND {
    Option<Pos> p = find(key);
    if (p.is_none()) return None;
    return Option<V&>(val_at(*p));
  }
  template <class Q = K>
  Option<V&> get_mut(const Q& key, ktl::detail::view_into_a_temporary_would_dangle = {}) && = delete;
  template <class Q = K>
  Option<std::pair<const K&, const V&>> get_key_value(const Q& key) const& KTL_LIFETIME_BOUND {
    Option<Pos> p = find(key);
    if (p.is_none()) return None;
    return pair_at(*p);
  }
  template <class Q = K>
  Option<std::pair<const K&, const V&>> get_key_value(const Q& key, ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Whether a key equal to `key` is present. O(log n).
  template <class Q = K>
  bool contains_key(const Q& key) const {
    return find(key).is_some();
  }

  // Stores the pair. With an equal key present, its value is replaced and
  // returned and the given key dropped (the stored key stays); otherwise
  // the length grows by one and None comes back.
  Option<V> insert(K key, V value) {
    if (root_.node == nullptr) root_.node = detail::new_leaf<K, V>();
    detail::SearchResult<K, V> r = detail::search_tree(root_, key, cmp_);
    if (r.found) {
      V& slot = val_at(r.pos);
      Option<V> old(std::move(slot));
      slot = std::move(value);
      return old;
    }
    insert_at_edge(r.pos, std::move(key), std::move(value));
    return None;
  }

  // Removes the pair with a key equal to `key` and returns its value.
  template <class Q = K>
  Option<V> remove(const Q& key) {
    Option<Pos> p = find(key);
    if (p.is_none()) return None;
    return Option<V>(remove_at(*p).second);
  }
  template <class Q = K>
  Option<std::pair<K, V>> remove_entry(const Q& key) {
    Option<Pos> p = find(key);
    if (p.is_none()) return None;
    return Option<std::pair<K, V>>(remove_at(*p));
  }

  // The pair with the smallest key, none when empty; the references borrow the
  // map.
  Option<std::pair<const K&, const V&>> first_key_value() const& KTL_LIFETIME_BOUND {
    Pos p = detail::first_kv(root_);
    if (p.node == nullptr) return None;
    return pair_at(p);
  }
  Option<std::pair<const K&, const V&>> first_key_value(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // The pair with the largest key, none when empty.
  Option<std::pair<const K&, const V&>> last_key_value() const& KTL_LIFETIME_BOUND {
    Pos p = detail::last_kv(root_);
    if (p.node == nullptr) return None;
    return pair_at(p);
  }
  Option<std::pair<const K&, const V&>> last_key_value(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Removes the pair with the smallest key and moves it out, none when empty.
  // O(log n).
  Option<std::pair<K, V>> pop_first() {
    Pos p = detail::first_kv(root_);
    if (p.node == nullptr) return None;
    return Option<std::pair<K, V>>(remove_at(p));
  }
  // Removes the pair with the largest key and moves it out, none when empty.
  Option<std::pair<K, V>> pop_last() {
    Pos p = detail::last_kv(root_);
    if (p.node == nullptr) return None;
    return Option<std::pair<K, V>>(remove_at(p));
  }

  // Ascending iteration; the ranges are double-ended (next_back).
  Iter iter() const& KTL_LIFETIME_BOUND { return Iter(cbegin(), cend()).with_len(length_); }
  Iter iter(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  IterMut iter_mut() & KTL_LIFETIME_BOUND { return IterMut(begin(), end()).with_len(length_); }
  IterMut iter_mut(ktl::detail::view_into_a_temporary_would_dangle = {}) && = delete;
  // The keys, ascending.
  Keys keys() const& KTL_LIFETIME_BOUND { return make<detail::Yield::Keys>(detail::first_kv(root_), Pos{}).with_len(length_); }
  Keys keys(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // The values, in ascending key order.
  Values values() const& KTL_LIFETIME_BOUND {
    return make<detail::Yield::Values>(detail::first_kv(root_), Pos{}).with_len(length_);
  }
  Values values(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // The values as mutable references, in ascending key order.
  ValuesMut values_mut() & KTL_LIFETIME_BOUND {
    return make<detail::Yield::ValuesMut>(detail::first_kv(root_), Pos{}).with_len(length_);
  }
  ValuesMut values_mut(ktl::detail::view_into_a_temporary_would_dangle = {}) && = delete;
  // The first pair; the iterators borrow the map. Deleted on a temporary map.
  const_iterator begin() const& KTL_LIFETIME_BOUND { return cbegin(); }
  const_iterator begin(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // The position past the last pair.
  const_iterator end() const& KTL_LIFETIME_BOUND { return cend(); }
  const_iterator end(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // The first pair, with a mutable value.
  iterator begin() & KTL_LIFETIME_BOUND { return iterator(&root_, detail::first_kv(root_)); }
  iterator begin(ktl::detail::view_into_a_temporary_would_dangle = {}) && = delete;
  // The position past the last pair.
  iterator end() & KTL_LIFETIME_BOUND { return iterator(&root_, Pos{}); }
  iterator end(ktl::detail::view_into_a_temporary_would_dangle = {}) && = delete;
  // begin() for reading only.
  const_iterator cbegin() const& KTL_LIFETIME_BOUND { return const_iterator(&root_, detail::first_kv(root_)); }
  const_iterator cbegin(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // end() for reading only.
  const_iterator cend() const& KTL_LIFETIME_BOUND { return const_iterator(&root_, Pos{}); }
  const_iterator cend(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;

  // Consumes the map: `std::move(m).into_iter()`.
  IntoIter<K, V> into_iter() && {
    IntoIter<K, V> it(root_, length_);
    root_ = {};
    length_ = 0;
    return it;
  }
  IntoIter<K, V> into_iter(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

  // The pairs with keys between the bounds, ascending.
  template <class Q = K>
  Iter range(Bound<Q> lo, Bound<Q> hi, Location loc = Location::caller()) const& KTL_LIFETIME_BOUND {
    check_range(lo, hi, loc);
    return Iter(const_iterator(&root_, lower(lo)), const_iterator(&root_, upper(hi)));
  }
  template <class Q = K>
  Iter range(Bound<Q> lo, Bound<Q> hi, ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  template <class Q = K>
  IterMut range_mut(Bound<Q> lo, Bound<Q> hi, Location loc = Location::caller()) & KTL_LIFETIME_BOUND {
    check_range(lo, hi, loc);
    return IterMut(iterator(&root_, lower(lo)), iterator(&root_, upper(hi)));
  }
  template <class Q = K>
  IterMut range_mut(Bound<Q> lo, Bound<Q> hi, ktl::detail::view_into_a_temporary_would_dangle = {}) && = delete;

  // ---- entries ----
  class OccupiedEntry {
   public:
    // The key, the value and a mutable value; the references borrow the map.
    const K& key() const { return map_->key_at(pos_); }
    const V& get() const { return map_->val_at(pos_); }
    V& get_mut() { return map_->val_at(pos_); }
    // Consumes the entry: the value as a reference that borrows the map.
    V& into_mut() && { return map_->val_at(pos_); }
    V& into_mut(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
    // Replaces the value and returns the old one.
    V insert(V value) {
      V old(std::move(map_->val_at(pos_)));
      map_->val_at(pos_) = std::move(value);
      return old;
    }
    // Consumes the entry: removes the pair and moves out its value, or the
    // whole pair. O(log n).
    V remove() && { return map_->remove_at(pos_).second; }
    std::pair<K, V> remove_entry() && { return map_->remove_at(pos_); }

   private:
    friend class BTreeMap;
    OccupiedEntry(BTreeMap* m, Pos p) : map_(m), pos_(p) {}
    BTreeMap* map_;
    Pos pos_;
  };

  // A key that is not in the map: insert puts it there.
  class VacantEntry {
   public:
    // The key that would be inserted.
    const K& key() const { return key_; }
    // Consumes the entry and gives the key back; the map is unchanged.
    K into_key() && { return std::move(key_); }
    K into_key(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
    // Inserts as insert() does and gives the new value.
    V& insert(V value) && { return std::move(*this).insert_entry(std::move(value)).get_mut(); }
    OccupiedEntry insert_entry(V value) && {
      if (map_->root_.node == nullptr) {
        map_->root_.node = detail::new_leaf<K, V>();
        edge_ = Pos{map_->root_.node, 0, 0};
      }
      Pos p = map_->insert_at_edge(edge_, std::move(key_), std::move(value));
      return OccupiedEntry(map_, p);
    }
    OccupiedEntry insert_entry(V value, ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

   private:
    friend class BTreeMap;
    VacantEntry(BTreeMap* m, Pos e, K&& k) : map_(m), edge_(e), key_(std::move(k)) {}
    BTreeMap* map_;
    Pos edge_;
    K key_;
  };

  // The place of one key: occupied (the pair is there) or vacant (where it
  // would go, with the key).
  class Entry {
   public:
    // Whether the key is present.
    bool is_occupied() const { return occupied_.is_some(); }
    // The stored key when occupied, the given key when vacant.
    const K& key() const { return occupied_.is_some() ? occupied_->key() : vacant_->key(); }
    // Consumes the entry: the occupied form, none when vacant.
    Option<OccupiedEntry> occupied() && { return std::move(occupied_); }
    Option<OccupiedEntry> occupied(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
    // Consumes the entry: the vacant form, none when occupied.
    Option<VacantEntry> vacant() && { return std::move(vacant_); }
    Option<VacantEntry> vacant(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
    // Consumes the entry: the value, after inserting `dflt` when vacant (`dflt`
    // is dropped otherwise).
    V& or_insert(V dflt) && {
      if (occupied_.is_some()) return std::move(*occupied_).into_mut();
      return std::move(*vacant_).insert(std::move(dflt));
    }
    V& or_insert(V dflt, ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
    // Consumes the entry: the value, after inserting `f()` when vacant; `f` is
    // called only then.
    template <class F>
    V& or_insert_with(F&& f) && {
      if (occupied_.is_some()) return std::move(*occupied_).into_mut();
      return std::move(*vacant_).insert(f());
    }
    template <class F>
    V& or_insert_with(F&& f, ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
    // Consumes the entry: the value, after inserting V() when vacant.
    V& or_default() && { return std::move(*this).or_insert_with([] { return V(); }); }
    V& or_default(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
    // Consumes the entry: calls `f(V&)` when occupied, then gives the entry back
    // (for or_insert and the like).
    template <class F>
    Entry and_modify(F&& f) && {
      if (occupied_.is_some()) f(occupied_->get_mut());
      return std::move(*this);
    }
    template <class F>
    Entry and_modify(F&& f, ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

   private:
    friend class BTreeMap;
    explicit Entry(OccupiedEntry o) : occupied_(std::move(o)) {}
    explicit Entry(VacantEntry v) : vacant_(std::move(v)) {}
    Option<OccupiedEntry> occupied_;
    Option<VacantEntry> vacant_;
  };

  // The place of `key`, for one lookup that inserts or updates. The entry
  // borrows the map; any other change to the map invalidates it. O(log n).
  Entry entry(K key) & KTL_LIFETIME_BOUND {
    if (root_.node == nullptr) return Entry(VacantEntry(this, Pos{}, std::move(key)));
    detail::SearchResult<K, V> r = detail::search_tree(root_, key, cmp_);
    if (r.found) return Entry(OccupiedEntry(this, r.pos));
    return Entry(VacantEntry(this, r.pos, std::move(key)));
  }
  Entry entry(K key, ktl::detail::view_into_a_temporary_would_dangle = {}) && = delete;

  // ---- cursors ----
  // A cursor sits in a gap between two pairs (or before the first, after
  // the last). Cursor only reads; CursorMut also inserts and removes at its
  // gap.
  template <bool Mut>
  class CursorImpl {
    using Map = std::conditional_t<Mut, BTreeMap, const BTreeMap>;
    using Val = std::conditional_t<Mut, V, const V>;
    using Item = std::pair<const K&, Val&>;

   public:
    // The pair after the gap, none at the end; the cursor does not move.
    Option<Item> peek_next() const {
      if (next_.node == nullptr) return None;
      return Option<Item>(Item(map_->key_at(next_), map_->val_at(next_)));
    }
    // The pair before the gap, none at the start; the cursor does not move.
    Option<Item> peek_prev() const {
      Pos p = prev_pos();
      if (p.node == nullptr) return None;
      return Option<Item>(Item(map_->key_at(p), map_->val_at(p)));
    }
    // Steps over the next pair and returns it.
    Option<Item> next() {
      Option<Item> out = peek_next();
      if (next_.node != nullptr) next_ = detail::next_kv(next_);
      return out;
    }
    // Steps back over the previous pair and returns it, none at the start.
    Option<Item> prev() {
      Pos p = prev_pos();
      if (p.node == nullptr) return None;
      next_ = p;
      return peek_next();
    }

    // Inserts the pair into the gap, after the cursor (it becomes the next
    // pair) or before it (the previous pair). Err when the key is not
    // strictly between the neighbours.
    Result<void, UnorderedKeyError> insert_after(K key, V value)
      requires Mut
    {
      if (!fits(key)) return Err(UnorderedKeyError{});
      next_ = insert_in_gap(std::move(key), std::move(value));
      return Ok();
    }
    Result<void, UnorderedKeyError> insert_before(K key, V value)
      requires Mut
    {
      if (!fits(key)) return Err(UnorderedKeyError{});
      next_ = detail::next_kv(insert_in_gap(std::move(key), std::move(value)));
      return Ok();
    }
    // Removes the pair after (or before) the cursor.
    Option<std::pair<K, V>> remove_next()
      requires Mut
    {
      if (next_.node == nullptr) return None;
      Pos succ;
      std::pair<K, V> out = map_->remove_at(next_, &succ);
      next_ = succ;
      return Option<std::pair<K, V>>(std::move(out));
    }
    Option<std::pair<K, V>> remove_prev()
      requires Mut
    {
      Pos p = prev_pos();
      if (p.node == nullptr) return None;
      Pos succ;
      std::pair<K, V> out = map_->remove_at(p, &succ);
      next_ = succ;
      return Option<std::pair<K, V>>(std::move(out));
    }

   private:
    friend class BTreeMap;
    CursorImpl(Map* m, Pos next) : map_(m), next_(next) {}
    Pos prev_pos() const {
      return next_.node == nullptr ? detail::last_kv(map_->root_) : detail::prev_kv(next_);
    }
    bool fits(const K& key) const {
      Pos p = prev_pos();
      if (p.node != nullptr && !(map_->cmp_(map_->key_at(p), key) < 0)) return false;
      if (next_.node != nullptr && !(map_->cmp_(key, map_->key_at(next_)) < 0)) return false;
      return true;
    }
    // The leaf edge of the gap, then an insertion there.
    Pos insert_in_gap(K&& key, V&& value) {
      Pos edge;
      if (map_->root_.node == nullptr) {
        map_->root_.node = detail::new_leaf<K, V>();
        edge = Pos{map_->root_.node, 0, 0};
      } else if (next_.node == nullptr) {
        edge = detail::last_leaf_edge(map_->root_.node, map_->root_.height);
      } else if (next_.height == 0) {
        edge = next_;
      } else {
        edge = detail::last_leaf_edge(detail::as_internal(next_.node)->edges[next_.idx],
                                      next_.height - 1);
      }
      return map_->insert_at_edge(edge, std::move(key), std::move(value));
    }
    Map* map_;
    Pos next_;
  };
  // A reading cursor and one that also inserts and removes at its gap. A
  // cursor borrows the map; a change made other than through it invalidates
  // it.
  using Cursor = CursorImpl<false>;
  using CursorMut = CursorImpl<true>;

  // lower_bound: the gap before the first key at or above (Included) or
  // above (Excluded) the bound; Unbounded is before the first pair.
  // upper_bound: the gap after the last key at or below (Included) or below
  // (Excluded) the bound; Unbounded is after the last pair.
  template <class Q = K>
  Cursor lower_bound(Bound<Q> b) const& KTL_LIFETIME_BOUND {
    return Cursor(this, lower(b));
  }
  template <class Q = K>
  Cursor lower_bound(Bound<Q> b, ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // The gap after the last key at or below (Included) or below (Excluded) the
  // bound; Unbounded is after the last pair.
  template <class Q = K>
  Cursor upper_bound(Bound<Q> b) const& KTL_LIFETIME_BOUND {
    return Cursor(this, upper(b));
  }
  template <class Q = K>
  Cursor upper_bound(Bound<Q> b, ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // lower_bound with a cursor that also inserts and removes.
  template <class Q = K>
  CursorMut lower_bound_mut(Bound<Q> b) & KTL_LIFETIME_BOUND {
    return CursorMut(this, lower(b));
  }
  template <class Q = K>
  CursorMut lower_bound_mut(Bound<Q> b, ktl::detail::view_into_a_temporary_would_dangle = {}) && = delete;
  // upper_bound with a cursor that also inserts and removes.
  template <class Q = K>
  CursorMut upper_bound_mut(Bound<Q> b) & KTL_LIFETIME_BOUND {
    return CursorMut(this, upper(b));
  }
  template <class Q = K>
  CursorMut upper_bound_mut(Bound<Q> b, ktl::detail::view_into_a_temporary_would_dangle = {}) && = delete;

  // Pairwise equality and lexicographic order of the (key, value) sequences.
  friend bool operator==(const BTreeMap& a, const BTreeMap& b) {
    if (a.length_ != b.length_) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      auto [ak, av] = *i;
      auto [bk, bv] = *j;
      if (!(ak == bk) || !(av == bv)) return false;
    }
    return true;
  }
  friend auto operator<=>(const BTreeMap& a, const BTreeMap& b)
    requires std::three_way_comparable<K> && std::three_way_comparable<V>
  {
    using R = std::common_comparison_category_t<std::compare_three_way_result_t<K>,
                                                std::compare_three_way_result_t<V>>;
    auto i = a.begin(), j = b.begin();
    for (; i != a.end() && j != b.end(); ++i, ++j) {
      auto [ak, av] = *i;
      auto [bk, bv] = *j;
      if (auto c = ak <=> bk; c != 0) return R(c);
      if (auto c = av <=> bv; c != 0) return R(c);
    }
    return R(a.length_ <=> b.length_);
  }

  // ---- whole-map changes ----

  // Keeps the pairs for which pred(key, value) is true, asking in ascending
  // order, and removes the others as remove() does. A predicate that panics
  // leaves the map whole, with the pairs refused so far removed.
  template <class F>
  void retain(F&& pred) {
    Pos p = detail::first_kv(root_);
    while (p.node != nullptr) {
      if (pred(static_cast<const K&>(key_at(p)), val_at(p))) {
        p = detail::next_kv(p);
      } else {
        Pos succ;
        (void)remove_at(p, &succ);
        p = succ;
      }
    }
  }

  // Moves every pair of `other` into this map, leaving `other` empty. A key
  // present in both keeps this map's key and takes other's value, as
  // insert() would. Linear in the two lengths: the merged pairs are built
  // into a new tree. Every comparison is made before either map changes,
  // so a comparison that panics leaves both as they were.
  void append(BTreeMap& other) {
    if (this == &other || other.length_ == 0) return;
    if (length_ == 0) {
      std::swap(root_, other.root_);
      std::swap(length_, other.length_);
      return;
    }
    // Steps of the merge: 0 this map's pair, 1 other's, 2 both (equal keys).
    Vec<u8> plan;
    bool disjoint = cmp_(key_at(detail::last_kv(root_)), other.key_at(detail::first_kv(other.root_))) < 0;
    if (!disjoint) {
      plan = Vec<u8>::with_capacity(length_ + other.length_);
      Pos a = detail::first_kv(root_);
      Pos b = detail::first_kv(other.root_);
      while (a.node != nullptr && b.node != nullptr) {
        auto c = cmp_(key_at(a), other.key_at(b));
        if (c < 0) {
          plan.push(0);
          a = detail::next_kv(a);
        } else if (c > 0) {
          plan.push(1);
          b = detail::next_kv(b);
        } else {
          plan.push(2);
          a = detail::next_kv(a);
          b = detail::next_kv(b);
        }
      }
    }
    IntoIter<K, V> mine = std::move(*this).into_iter();
    IntoIter<K, V> theirs = std::move(other).into_iter();
    detail::BulkBuilder<K, V> b;
    for (u8 step : plan) {
      if (step == 0) {
        push_pair(b, mine.take_front());
      } else if (step == 1) {
        push_pair(b, theirs.take_front());
      } else {
        std::pair<K, V> kept = mine.take_front();
        std::pair<K, V> newer = theirs.take_front();
        b.push(std::move(kept.first), std::move(newer.second));
      }
    }
    while (mine.len() > 0) push_pair(b, mine.take_front());
    while (theirs.len() > 0) push_pair(b, theirs.take_front());
    root_ = b.finish(length_);
  }

  // Splits the map at `key`: the pairs with keys at or above it move into
  // the returned map (same comparator), the smaller ones stay. Linear in the
  // length: both parts are built anew, except when one of them is empty.
  // The search for the split point is the only comparison, made before
  // anything changes.
  template <class Q = K>
  BTreeMap split_off(const Q& key) {
    BTreeMap right(cmp_);
    Pos at = seek(key, true);
    if (at.node == nullptr) return right;
    if (at == detail::first_kv(root_)) {
      std::swap(root_, right.root_);
      std::swap(length_, right.length_);
      return right;
    }
    IntoIter<K, V> all = std::move(*this).into_iter();
    detail::BulkBuilder<K, V> lo;
    while (!(all.front_ == at)) push_pair(lo, all.take_front());
    detail::BulkBuilder<K, V> hi;
    while (all.len() > 0) push_pair(hi, all.take_front());
    root_ = lo.finish(length_);
    right.root_ = hi.finish(right.length_);
    return right;
  }

  // For the invariant checks of the tests.
  const Root& root_for_tests() const { return root_; }

 private:
  template <detail::Yield Y>
  MapRange<detail::MapIter<K, V, Y>> make(Pos a, Pos b) const {
    return MapRange<detail::MapIter<K, V, Y>>(detail::MapIter<K, V, Y>(&root_, a),
                                              detail::MapIter<K, V, Y>(&root_, b));
  }
  template <class, class>
  friend class BTreeSet;
  static void push_pair(detail::BulkBuilder<K, V>& b, std::pair<K, V>&& kv) {
    b.push(std::move(kv.first), std::move(kv.second));
  }
  K& key_at(Pos p) const { return p.node->keys()[p.idx]; }
  V& val_at(Pos p) const { return p.node->vals()[p.idx]; }
  std::pair<const K&, const V&> pair_at(Pos p) const {
    return std::pair<const K&, const V&>(key_at(p), val_at(p));
  }

  // Arithmetic lookups convert to the key type first (get(5) on u64 keys).
  template <class Q>
  static decltype(auto) lookup_key(const Q& q) {
    if constexpr (std::is_arithmetic_v<Q> && std::is_arithmetic_v<K> && !std::is_same_v<Q, K>)
      return K(q);
    else
      return (q);
  }
  template <class Q>
  Option<Pos> find(const Q& key) const {
    if (root_.node == nullptr) return None;
    detail::SearchResult<K, V> r = detail::search_tree(root_, lookup_key(key), cmp_);
    if (!r.found) return None;
    return Option<Pos>(r.pos);
  }
  // The first pair with a key at or above (inclusive) / above q.
  template <class Q>
  Pos seek(const Q& q, bool inclusive) const {
    if (root_.node == nullptr) return {};
    detail::SearchResult<K, V> r = detail::search_tree(root_, lookup_key(q), cmp_);
    if (r.found) return inclusive ? r.pos : detail::next_kv(r.pos);
    return detail::next_kv_of_edge(r.pos);
  }
  template <class Q>
  Pos lower(const Bound<Q>& b) const {
    switch (b.kind()) {
      case Bound<Q>::Kind::Included: return seek(b.key(), true);
      case Bound<Q>::Kind::Excluded: return seek(b.key(), false);
      default: return detail::first_kv(root_);
    }
  }
  template <class Q>
  Pos upper(const Bound<Q>& b) const {
    switch (b.kind()) {
      case Bound<Q>::Kind::Included: return seek(b.key(), false);
      case Bound<Q>::Kind::Excluded: return seek(b.key(), true);
      default: return Pos{};
    }
  }
  template <class Q>
  void check_range(const Bound<Q>& lo, const Bound<Q>& hi, Location loc) const {
    using Kind = typename Bound<Q>::Kind;
    if (lo.kind() == Kind::Unbounded || hi.kind() == Kind::Unbounded) return;
    auto c = cmp_(lookup_key(lo.key()), lookup_key(hi.key()));
    if (c > 0) panicking::panic("range start is greater than range end in BTreeMap", loc);
    if (c == 0 && lo.kind() == Kind::Excluded && hi.kind() == Kind::Excluded)
      panicking::panic("range start and end are equal and excluded in BTreeMap", loc);
  }

  // Inserts at a leaf edge found by a search (no comparisons here, so
  // nothing can unwind between the search and the change).
  Pos insert_at_edge(Pos edge, K&& key, V&& value) {
    detail::Slot<K> k;
    detail::Slot<V> v;
    ::new (static_cast<void*>(k.get())) K(std::move(key));
    ::new (static_cast<void*>(v.get())) V(std::move(value));
    Pos p = detail::insert_recursing(root_, edge, k.get(), v.get());
    ++length_;
    return p;
  }
  std::pair<K, V> remove_at(Pos p, Pos* successor = nullptr) {
    detail::Slot<K> k;
    detail::Slot<V> v;
    Pos succ = detail::remove_kv(root_, p, k.get(), v.get());
    if (successor != nullptr) *successor = succ;
    --length_;
    std::pair<K, V> out(std::move(*k.get()), std::move(*v.get()));
    k.get()->~K();
    v.get()->~V();
    return out;
  }

  // A copy that panics or throws part-way frees what was built so far:
  // the node's first `len` pairs and len + 1 children (a pair copied
  // without its right child yet is destroyed on its own).
  struct CloneGuard {
    Leaf* n;
    usize h;
    bool key_pending = false;
    bool val_pending = false;
    bool done = false;
    ~CloneGuard() {
      if (done) return;
      if (key_pending) n->keys()[n->len].~K();
      if (val_pending) n->vals()[n->len].~V();
      detail::destroy_subtree(n, h);
    }
  };
  static Leaf* clone_subtree(const Leaf* src, usize h) {
    auto* src_in = detail::as_internal(const_cast<Leaf*>(src));
    if (h == 0) {
      Leaf* n = detail::new_leaf<K, V>();
      CloneGuard g{n, 0};
      for (usize i = 0; i < src->len; ++i) {
        ::new (static_cast<void*>(n->keys() + i)) K(src->keys()[i]);
        g.key_pending = true;
        ::new (static_cast<void*>(n->vals() + i)) V(src->vals()[i]);
        g.key_pending = false;
        n->len = u16(i + 1);
      }
      g.done = true;
      return n;
    }
    // An internal node only joins the guard once its first child exists.
    Leaf* first = clone_subtree(src_in->edges[0], h - 1);
    auto* in = detail::new_internal<K, V>();
    in->edges[0] = first;
    detail::correct_child_link(in, 0);
    Leaf* n = &in->data;
    CloneGuard g{n, h};
    for (usize i = 0; i < src->len; ++i) {
      ::new (static_cast<void*>(n->keys() + i)) K(src->keys()[i]);
      g.key_pending = true;
      ::new (static_cast<void*>(n->vals() + i)) V(src->vals()[i]);
      g.val_pending = true;
      in->edges[i + 1] = clone_subtree(src_in->edges[i + 1], h - 1);
      detail::correct_child_link(in, i + 1);
      g.key_pending = g.val_pending = false;
      n->len = u16(i + 1);
    }
    g.done = true;
    return n;
  }

  Root root_;
  usize length_ = 0;
  [[no_unique_address]] C cmp_;
};

}  // namespace ktl::collections

namespace ktl {
using collections::BTreeMap;
}

namespace ktl::fmt {
template <class K, class V, class C>
  requires Implements<Debug, K> && Implements<Debug, V>
struct Debug<collections::BTreeMap<K, V, C>> {
  static Result fmt(const collections::BTreeMap<K, V, C>& m, Formatter& f) {
    DebugMap d = f.debug_map();
    for (auto [k, v] : m) d.entry(k, v);
    return d.finish();
  }
};
template <>
struct KTL_API Display<collections::UnorderedKeyError> {
  static Result fmt(const collections::UnorderedKeyError&, Formatter& f);
};
template <>
struct KTL_API Debug<collections::UnorderedKeyError> {
  static Result fmt(const collections::UnorderedKeyError&, Formatter& f);
};
}  // namespace ktl::fmt
