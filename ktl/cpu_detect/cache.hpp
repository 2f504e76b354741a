// The process-wide feature cache: three words read with one relaxed load
// each. Word k holds features 63k..63k+62 in bits 0..62 and has bit 63 set
// once detection has run; 0 means not yet.
#pragma once
#include "ktl/foundation/internal/atomic.hpp"

#include "ktl/cpu_detect/feature.hpp"
#include "ktl/foundation/prim.hpp"

namespace ktl::cpu_detect {

// The three words described above.
KTL_API extern ktl::Atomic<u64> CACHE[3];

// Runs the detection, stores the cache and returns the feature set (bit i
// for feature i).
[[gnu::cold]] KTL_API u128 detect_and_initialize();

// True when the processor (and the operating system, for state-carrying
// extensions) supports `f`. One load and one bit test after the first call.
inline bool is_x86_feature_detected(Feature f) {
  usize i = static_cast<usize>(f);
  // Word 2 at most, whatever value was cast to a Feature.
  u64 word = CACHE[i / 63 < 2 ? i / 63 : 2].load(ktl::MemoryOrder::relaxed);
  if (word == 0) [[unlikely]]
    return i < 128 && ((detect_and_initialize() >> i) & 1);
  return (word >> (i % 63)) & 1;
}
// By name ("avx2", "sse4.1", ...); false for a name that is no feature.
inline bool is_x86_feature_detected(str name) {
  Option<Feature> f = from_name(name);
  return f.is_some() && is_x86_feature_detected(f.unwrap_unchecked());
}

namespace detail {

struct CpuidResult {
  u32 eax, ebx, ecx, edx;
};
// Where the detector reads the processor: the real instructions, or
// recorded register values in tests.
struct CpuidSource {
  CpuidResult (*cpuid)(void* ctx, u32 leaf, u32 subleaf);
  u64 (*xgetbv)(void* ctx, u32 index);
  void* ctx;
};
KTL_API CpuidSource native_source();
// The three cache words for a feature set.
struct CacheWords {
  u64 w[3];
};
KTL_API CacheWords cache_words(u128 set);
// The detection alone, without touching the cache.
KTL_API u128 detect_features(const CpuidSource& src);

}  // namespace detail
}  // namespace ktl::cpu_detect
