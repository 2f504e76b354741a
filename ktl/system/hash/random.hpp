// Randomly keyed hashing: RandomState gives each hash table of a thread its
// own keys; DefaultHasher is SipHash-1-3.
//
//   ktl::hash::RandomState s;                 // fresh keys (first key + 1 per state)
//   ktl::hash::DefaultHasher h = s.build_hasher();
//   ktl::hash::hash(ktl::str("key"), h);
//   ktl::u64 v = h.finish();
//
//   // C++ containers keyed by it:
//   std::unordered_map<ktl::String, int, ktl::hash::RandomHash<ktl::String>> m;
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/hash/hasher.hpp"
#include "ktl/foundation/hash/sip.hpp"
#include "ktl/heap/hash.hpp"

namespace ktl::hash {

// SipHash-1-3; `DefaultHasher()` has the keys 0 and 0, so its values are
// the same in every process.
class KTL_API DefaultHasher final : public Hasher {
 public:
  constexpr DefaultHasher() : sip_(0, 0) {}
  // A hasher keyed by `k0` and `k1`.
  constexpr DefaultHasher(u64 k0, u64 k1) : sip_(k0, k1) {}
  // The SipHash-1-3 value of everything written so far; does not reset.
  u64 finish() const override { return sip_.finish(); }
  // Feeds the bytes as they are (no length or terminator added).
  void write(Slice<const u8> bytes) override { sip_.write(bytes); }
  // Feeds the text's bytes, then 0xFF (a byte UTF-8 never holds), so that
  // ("ab", "c") and ("a", "bc") hash apart.
  void write_str(str s) override {
    sip_.write(s.as_bytes());
    const u8 ff = 0xFF;
    sip_.write(&ff, 1);
  }

 private:
  SipHasher13 sip_;
};

// Two random keys for hash tables (never blocks, even in early boot).
struct RandomKeys {
  // k0: the first 64-bit SipHash key.
  u64 k0, k1;  // k1: the second key.
};

// A pair of keys taken from the thread's key pair, whose first key then
// advances by one: one kernel request per thread, a different state each
// time. The keys are never printed.
class KTL_API RandomState {
 public:
  RandomState();
  // A fresh hasher keyed by this state; every one gives the same values.
  DefaultHasher build_hasher() const { return DefaultHasher(k0_, k1_); }
  // The hash of one value under these keys.
  template <Hashable T>
  u64 hash_one(const T& value) const {
    DefaultHasher h = build_hasher();
    Hash<T>::hash(value, h);
    return h.finish();
  }

 private:
  friend struct detail_access;
  u64 k0_, k1_;
};

namespace detail {
// The keys of a state, for tests of the key sequence.
inline RandomKeys keys_of(const RandomState& s);
}  // namespace detail

// A hash functor for C++ unordered containers, keyed by its own RandomState.
template <Hashable T>
struct RandomHash {
  // The keys, drawn when the functor is made.
  RandomState state;
  // The value's hash under those keys.
  usize operator()(const T& value) const { return static_cast<usize>(state.hash_one(value)); }
};

// Two fresh random keys from the operating system's generator.
KTL_API RandomKeys hashmap_random_keys();

// The keys of a RandomState, for tests.
struct detail_access {
  // The state's two keys.
  static RandomKeys keys(const RandomState& s) { return RandomKeys{s.k0_, s.k1_}; }
};
inline RandomKeys detail::keys_of(const RandomState& s) { return detail_access::keys(s); }

}  // namespace ktl::hash

namespace ktl::random {

// A source of random bytes.
class KTL_API RandomSource {
 public:
  // Fills `bytes` entirely.
  virtual void fill_bytes(Slice<u8> bytes) = 0;

 protected:
  ~RandomSource() = default;
};

// Cryptographically strong bytes from the kernel (may wait for the kernel's
// pool at boot). Panics with "failed to generate random data" when the
// kernel cannot give any.
class KTL_API DefaultRandomSource final : public RandomSource {
 public:
  void fill_bytes(Slice<u8> bytes) override;
};

}  // namespace ktl::random

namespace ktl::fmt {
template <>
struct KTL_API Debug<hash::RandomState> {
  static Result fmt(const hash::RandomState&, Formatter& f);
};
template <>
struct KTL_API Debug<hash::DefaultHasher> {
  static Result fmt(const hash::DefaultHasher&, Formatter& f);
};
template <>
struct KTL_API Debug<random::DefaultRandomSource> {
  static Result fmt(const random::DefaultRandomSource&, Formatter& f);
};
}  // namespace ktl::fmt
