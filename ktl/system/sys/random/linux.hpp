// Random bytes from the kernel: getrandom with its fallbacks to
// "/dev/urandom". Failures panic; randomness is never an error value.
#pragma once
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"

namespace ktl::sys::random {

// Fills the whole buffer. `insecure`: hash-key quality, never blocks (may
// come from a pool not yet initialised); otherwise cryptographically
// strong, waiting for the kernel's pool if needed.
KTL_API void getrandom(Slice<u8> bytes, bool insecure);

// Strong random bytes.
inline void fill_bytes(Slice<u8> bytes) { getrandom(bytes, false); }

// Two keys for hash maps (16 insecure bytes, native byte order).
struct Keys {
  u64 k0, k1;
};
KTL_API Keys hashmap_random_keys();

namespace detail {
// The cached probe results, for tests.
KTL_API bool getrandom_available();
KTL_API bool grnd_insecure_available();
}  // namespace detail

}  // namespace ktl::sys::random
