// Hashing and CPU features: the Hasher interface, SipHash-1-3 and 2-4,
// RandomState with its per-process random keys, and the x86 feature cache.
//
//   #include "ktl/hash.hpp"
//   ktl::hash::SipHasher13 h(0, 0);
//   h.write(ktl::str("abc").as_bytes());
//   ktl::u64 v = h.finish();
//   bool avx2 = ktl::cpu_detect::is_x86_feature_detected(ktl::cpu_detect::Feature::avx2);
#pragma once
#include "ktl/cpu_detect/cache.hpp"
#include "ktl/cpu_detect/feature.hpp"
#include "ktl/foundation/hash/hasher.hpp"
#include "ktl/foundation/hash/sip.hpp"
#include "ktl/heap/hash.hpp"
#include "ktl/system/hash/random.hpp"
