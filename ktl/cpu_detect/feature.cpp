/*
 * Translates between feature numbers and their names through one table indexed by the enum's
 * value. to_str indexes the table directly, while from_name searches it from the start for an
 * exact match.
 */
#include "ktl/cpu_detect/feature.hpp"

#include "ktl/foundation/panicking/panic.hpp"

namespace ktl::cpu_detect {

namespace {
// Must stay in the enum's order: sse4_1 has value 10, so "sse4.1" is entry 10. The compiler
// rejects surplus entries but can't notice two swapped ones.
constexpr str NAMES[FEATURE_COUNT] = {
    "aes", "pclmulqdq", "rdrand", "rdseed", "tsc", "mmx", "sse", "sse2", "sse3", "ssse3", "sse4.1",
    "sse4.2", "sse4a", "sha", "avx", "avx2", "sha512", "sm3", "sm4", "avx512f", "avx512cd",
    "avx512er", "avx512pf", "avx512bw", "avx512dq", "avx512vl", "avx512ifma", "avx512vbmi",
    "avx512vpopcntdq", "avx512vbmi2", "gfni", "vaes", "vpclmulqdq", "avx512vnni", "avx512bitalg",
    "avx512bf16", "avx512vp2intersect", "avx512fp16", "avxifma", "avxneconvert", "avxvnni",
    "avxvnniint16", "avxvnniint8", "amx-tile", "amx-int8", "amx-bf16", "amx-fp16", "amx-complex",
    "amx-avx512", "amx-fp8", "amx-movrs", "amx-tf32", "amx-transpose", "apxf", "avx10.1",
    "avx10.2", "f16c", "fma", "bmi1", "bmi2", "lzcnt", "tbm", "popcnt", "fxsr", "xsave",
    "xsaveopt", "xsaves", "xsavec", "cmpxchg16b", "kl", "widekl", "adx", "rtm", "movbe", "movrs",
    "ermsb", "xop",
};
}  // namespace

str to_str(Feature f) {
  usize i = static_cast<usize>(f);
  // Feature::_last equals FEATURE_COUNT, so it stops here instead of reading past the table.
  if (i >= FEATURE_COUNT) panicking::panic("internal error: entered unreachable code");
  return NAMES[i];
}

Option<Feature> from_name(str name) {
  // Spelling counts: "sse4.1" is found, the enumerator's form "sse4_1" is not.
  for (usize i = 0; i < FEATURE_COUNT; ++i)
    if (NAMES[i] == name) return Some(static_cast<Feature>(i));
  return None;
}

}  // namespace ktl::cpu_detect
