/*
 * Hands out hash keys and random bytes that come from sys::random. A thread asks for one key pair
 * and keeps it in a thread-local cell; a new RandomState copies that pair and leaves the first key
 * one higher for the next state. The debug output shows type names only, so keys do not reach
 * logs.
 */
#include "ktl/system/hash/random.hpp"

#include "ktl/foundation/cell/cell.hpp"
#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/system/sys/random/linux.hpp"
#include "ktl/system/thread/local.hpp"

namespace ktl::hash {

namespace {
struct KeyPair {
  u64 k0, k1;
};
KTL_THREAD_LOCAL(KEYS, Cell<KeyPair>, [] {
  sys::random::Keys k = sys::random::hashmap_random_keys();
  return Cell<KeyPair>(KeyPair{k.k0, k.k1});
}());
}  // namespace

RandomState::RandomState() {
  // A thread whose pair starts as (7, 9) gives its states (7, 9), (8, 9), (9, 9) and so on.
  KeyPair keys = KEYS.get();
  k0_ = keys.k0;
  k1_ = keys.k1;
  KEYS.set(KeyPair{keys.k0 + 1, keys.k1});  // wraps
}

// Makes a new request on each call and leaves the thread's pair alone.
RandomKeys hashmap_random_keys() {
  sys::random::Keys k = sys::random::hashmap_random_keys();
  return RandomKeys{k.k0, k.k1};
}

}  // namespace ktl::hash

namespace ktl::random {
void DefaultRandomSource::fill_bytes(Slice<u8> bytes) { sys::random::fill_bytes(bytes); }
}  // namespace ktl::random

namespace ktl::fmt {
Result Debug<hash::RandomState>::fmt(const hash::RandomState&, Formatter& f) {
  return f.debug_struct("RandomState").finish_non_exhaustive();
}
// The state would show the keys: like RandomState, nothing is shown.
Result Debug<hash::DefaultHasher>::fmt(const hash::DefaultHasher&, Formatter& f) {
  return f.debug_struct("DefaultHasher").finish_non_exhaustive();
}
Result Debug<random::DefaultRandomSource>::fmt(const random::DefaultRandomSource&, Formatter& f) {
  return f.write_str("DefaultRandomSource");
}
}  // namespace ktl::fmt
