// BTreeSet<T, Compare>: an ordered set, a BTreeMap from the values to
// nothing. Same ordering point, same node rules, same contract.
//
//   ktl::BTreeSet<u64> s{3, 1, 2};
//   s.insert(4);                  // true: it was not there
//   s.contains(2);                // true
//   for (u64 x : s) use(x);       // 1 2 3 4
//   ktl::BTreeSet<u64> big = s.split_off(3);   // s: {1, 2}, big: {3, 4}
//   s.append(big);                // s: {1, 2, 3, 4}, big: {}
//   ktl::format("{:?}", s);       // "{1, 2, 3, 4}"
#pragma once
#include <compare>
#include <initializer_list>
#include <utility>

#include "ktl/foundation/lifetime.hpp"
#include "ktl/heap/collections/btree/map.hpp"

namespace ktl::collections {

namespace detail {
// The value of every pair of a set's map.
struct SetValue {
  friend constexpr bool operator==(SetValue, SetValue) { return true; }
  friend constexpr std::strong_ordering operator<=>(SetValue, SetValue) { return std::strong_ordering::equal; }
};
}  // namespace detail

// An ordered set of unique values: ascending iteration, range queries, and
// the bulk changes (append, split_off) in linear time. Copies are explicit
// (clone()); a move takes the tree without touching its nodes.
template <class T, class C = DefaultOrder>
class BTreeSet : public detail::RelocatableWhen<is_trivially_relocatable_v<C>> {
  using Map = BTreeMap<T, detail::SetValue, C>;

 public:
  // The element type.
  using value_type = T;
  // The range iter gives: the values ascending, double-ended.
  using Iter = MapRange<detail::MapIter<T, detail::SetValue, detail::Yield::Keys>>;
  // Bidirectional iterators over the values (const references), ascending;
  // both kinds are the same.
  using iterator = detail::MapIter<T, detail::SetValue, detail::Yield::Keys>;
  using const_iterator = iterator;

  // An empty set; allocates nothing.
  BTreeSet() = default;
  // An empty set ordered by `cmp`; allocates nothing.
  explicit BTreeSet(C cmp) : map_(std::move(cmp)) {}
  // The listed values inserted in order (copied); duplicates keep the first.
  BTreeSet(std::initializer_list<T> init) {
    for (const T& x : init) insert(x);
  }
  BTreeSet(BTreeSet&&) noexcept = default;
  BTreeSet& operator=(BTreeSet&&) noexcept = default;
  // Copies are explicit: `s.clone()`.
  BTreeSet clone() const { return BTreeSet(map_.clone()); }

  // The number of values. O(1).
  usize len() const { return map_.len(); }
  // No values at all.
  bool is_empty() const { return map_.is_empty(); }
  // Destroys every value and frees every node.
  void clear() { map_.clear(); }

  // Adds `value`; false (and the set unchanged, the stored value kept) when
  // an equal one is present.
  bool insert(T value) { return map_.insert(std::move(value), detail::SetValue{}).is_none(); }
  // Whether a value equal to `value` is present. O(log n).
  template <class Q = T>
  bool contains(const Q& value) const {
    return map_.contains_key(value);
  }
  // The stored value equal to `value`, or None.
  template <class Q = T>
  Option<const T&> get(const Q& value) const& KTL_LIFETIME_BOUND {
    auto kv = map_.get_key_value(value);
    if (kv.is_none()) return None;
    return Option<const T&>(kv.unwrap_unchecked().first);
  }
  template <class Q = T>
  Option<const T&> get(const Q& value, ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Removes the value equal to `value`; false when there was none.
  template <class Q = T>
  bool remove(const Q& value) {
    return map_.remove(value).is_some();
  }
  // Removes and returns the stored value equal to `value`.
  template <class Q = T>
  Option<T> take(const Q& value) {
    auto kv = map_.remove_entry(value);
    if (kv.is_none()) return None;
    return Option<T>(std::move(kv.unwrap_unchecked().first));
  }

  // The smallest value, none when empty; the reference borrows the set.
  Option<const T&> first() const& KTL_LIFETIME_BOUND { return key_of(map_.first_key_value()); }
  Option<const T&> first(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // The largest value, none when empty.
  Option<const T&> last() const& KTL_LIFETIME_BOUND { return key_of(map_.last_key_value()); }
  Option<const T&> last(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Removes the smallest (or largest) value and moves it out, none when empty.
  // O(log n).
  Option<T> pop_first() { return take_key(map_.pop_first()); }
  Option<T> pop_last() { return take_key(map_.pop_last()); }

  // Ascending iteration; the ranges are double-ended (next_back).
  Iter iter() const& KTL_LIFETIME_BOUND { return Iter(begin(), end()).with_len(len()); }
  Iter iter(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  iterator begin() const& KTL_LIFETIME_BOUND { return iterator(&map_.root_, detail::first_kv(map_.root_)); }
  iterator begin(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  iterator end() const& KTL_LIFETIME_BOUND { return iterator(&map_.root_, detail::Pos<T, detail::SetValue>{}); }
  iterator end(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // The values between the bounds, ascending; panics as BTreeMap::range, at
  // the caller's location.
  template <class Q = T>
  Iter range(Bound<Q> lo, Bound<Q> hi, Location loc = Location::caller()) const& KTL_LIFETIME_BOUND {
    typename Map::Iter r = map_.range(lo, hi, loc);
    return Iter(iterator(&map_.root_, r.begin().pos()), iterator(&map_.root_, r.end().pos()));
  }
  template <class Q = T>
  Iter range(Bound<Q> lo, Bound<Q> hi, ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;

  // Keeps the values for which pred(value) is true, asked in ascending order.
  template <class F>
  void retain(F&& pred) {
    map_.retain([&](const T& v, detail::SetValue&) { return pred(v); });
  }
  // Moves every value of `other` in, leaving it empty; of two equal values
  // this set's stays. Linear in the two sizes.
  void append(BTreeSet& other) { map_.append(other.map_); }
  // The values at or above `value` move to the returned set. Linear.
  template <class Q = T>
  BTreeSet split_off(const Q& value) {
    return BTreeSet(map_.split_off(value));
  }

  // Element-wise equality and lexicographic order.
  friend bool operator==(const BTreeSet& a, const BTreeSet& b) { return a.map_ == b.map_; }
  friend auto operator<=>(const BTreeSet& a, const BTreeSet& b)
    requires std::three_way_comparable<T>
  {
    return a.map_ <=> b.map_;
  }

  // For the invariant checks of the tests.
  const Map& map_for_tests() const { return map_; }

 private:
  explicit BTreeSet(Map&& m) : map_(std::move(m)) {}
  static Option<const T&> key_of(Option<std::pair<const T&, const detail::SetValue&>> kv) {
    if (kv.is_none()) return None;
    return Option<const T&>(kv.unwrap_unchecked().first);
  }
  static Option<T> take_key(Option<std::pair<T, detail::SetValue>> kv) {
    if (kv.is_none()) return None;
    return Option<T>(std::move(kv.unwrap_unchecked().first));
  }
  Map map_;
};

}  // namespace ktl::collections

namespace ktl {
using collections::BTreeSet;
}

namespace ktl::fmt {
template <class T, class C>
  requires Implements<Debug, T>
struct Debug<collections::BTreeSet<T, C>> {
  static Result fmt(const collections::BTreeSet<T, C>& s, Formatter& f) {
    DebugSet d = f.debug_set();
    for (const T& x : s) d.entry(x);
    return d.finish();
  }
};
}  // namespace ktl::fmt
