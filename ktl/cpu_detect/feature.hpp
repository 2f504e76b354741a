// The x86-64 instruction-set extensions the detector knows, in bit order.
//
//   if (ktl::cpu_detect::is_x86_feature_detected(ktl::cpu_detect::Feature::avx2)) use_avx2();
//   ktl::cpu_detect::is_x86_feature_detected("sse4.2");   // by name; false for unknown names
#pragma once
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::cpu_detect {

// The x86 features that is_x86_feature_detected answers for, named as in the CPU manuals.
enum class Feature : u8 {
  aes, pclmulqdq, rdrand, rdseed, tsc, mmx, sse, sse2, sse3, ssse3, sse4_1, sse4_2, sse4a, sha,
  avx, avx2, sha512, sm3, sm4, avx512f, avx512cd, avx512er, avx512pf, avx512bw, avx512dq,
  avx512vl, avx512ifma, avx512vbmi, avx512vpopcntdq, avx512vbmi2, gfni, vaes, vpclmulqdq,
  avx512vnni, avx512bitalg, avx512bf16, avx512vp2intersect, avx512fp16, avxifma, avxneconvert,
  avxvnni, avxvnniint16, avxvnniint8, amx_tile, amx_int8, amx_bf16, amx_fp16, amx_complex,
  amx_avx512, amx_fp8, amx_movrs, amx_tf32, amx_transpose, apxf, avx10_1, avx10_2, f16c, fma,
  bmi1, bmi2, lzcnt, tbm, popcnt, fxsr, xsave, xsaveopt, xsaves, xsavec, cmpxchg16b, kl, widekl,
  adx, rtm, movbe, movrs, ermsb, xop,
  _last,  // marks the end; has no name
};

// The number of Feature values.
inline constexpr usize FEATURE_COUNT = static_cast<usize>(Feature::_last);

// The feature's name ("sse4.1", "amx-tile", ...). Panics with "internal
// error: entered unreachable code" for Feature::_last.
KTL_API str to_str(Feature f);
// The feature of that name, if any.
KTL_API Option<Feature> from_name(str name);

}  // namespace ktl::cpu_detect
