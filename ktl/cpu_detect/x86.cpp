#include <cpuid.h>

#include "ktl/cpu_detect/cache.hpp"
#include <atomic>

namespace ktl::cpu_detect {

Atomic<u64> CACHE[3] = {0, 0, 0};

namespace detail {

namespace {

CpuidResult native_cpuid(void*, u32 leaf, u32 subleaf) {
  CpuidResult r;
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

// The instruction faults unless the operating system has enabled xsave, so callers must test leaf
// 1 ecx bit 27 first, as detect_features does. The result comes back split over edx and eax.
u64 native_xgetbv(void*, u32 index) {
  u32 lo, hi;
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
  return (static_cast<u64>(hi) << 32) | lo;
}

constexpr bool bit(u32 word, u32 n) { return (word >> n) & 1; }

struct Set {
  u128 v = 0;
  // A false `on` leaves the bit as it was; only clear() removes a feature.
  void set(Feature f, bool on) {
    // The one must be 128 bits wide before the shift, because feature numbers go past 63: xsave is
    // 64.
    if (on) v |= u128{1} << static_cast<u32>(f);
  }
  void clear(Feature f) { v &= ~(u128{1} << static_cast<u32>(f)); }
  bool has(Feature f) const { return (v >> static_cast<u32>(f)) & 1; }
};

// The vendor name lies in ebx, edx, ecx in that order, lowest byte first. Character 5, for
// example, is the second byte of edx. The array's thirteenth char is the terminator and isn't
// compared.
bool vendor_is(const CpuidResult& leaf0, const char (&name)[13]) {
  u32 parts[3] = {leaf0.ebx, leaf0.edx, leaf0.ecx};
  for (int i = 0; i < 12; ++i)
    if (static_cast<char>((parts[i / 4] >> (8 * (i % 4))) & 0xff) != name[i]) return false;
  return true;
}

}  // namespace

CpuidSource native_source() { return CpuidSource{&native_cpuid, &native_xgetbv, nullptr}; }

u128 detect_features(const CpuidSource& src) {
  using F = Feature;
  auto cpuid = [&](u32 leaf, u32 sub) { return src.cpuid(src.ctx, leaf, sub); };
  Set s;
  CpuidResult l0 = cpuid(0, 0);
  u32 max_leaf = l0.eax;
  if (max_leaf == 0) return 0;

  CpuidResult l1 = cpuid(1, 0);
  // Stay all zero when leaf 7 doesn't exist, so each bit read from them below counts as off.
  CpuidResult l7{0, 0, 0, 0}, l71{0, 0, 0, 0};
  if (max_leaf >= 7) {
    l7 = cpuid(7, 0);
    l71 = cpuid(7, 1);
  }
  u32 ext_ecx = 0;
  if (cpuid(0x80000000, 0).eax != 0) ext_ecx = cpuid(0x80000001, 0).ecx;

  // Names give the register letter and the leaf: c1 is ecx of leaf 1, a71 is eax of leaf 7,
  // subleaf 1.
  const u32 c1 = l1.ecx, d1 = l1.edx, b7 = l7.ebx, c7 = l7.ecx, d7 = l7.edx, a71 = l71.eax,
            d71 = l71.edx;
  // From here down to lzcnt the cpuid bit alone decides, except that bmi1 and bmi2 may be cleared
  // at the end.
  s.set(F::sse3, bit(c1, 0));
  s.set(F::pclmulqdq, bit(c1, 1));
  s.set(F::ssse3, bit(c1, 9));
  s.set(F::cmpxchg16b, bit(c1, 13));
  s.set(F::sse4_1, bit(c1, 19));
  s.set(F::sse4_2, bit(c1, 20));
  s.set(F::movbe, bit(c1, 22));
  s.set(F::popcnt, bit(c1, 23));
  s.set(F::aes, bit(c1, 25));
  s.set(F::f16c, bit(c1, 29));
  s.set(F::rdrand, bit(c1, 30));
  s.set(F::tsc, bit(d1, 4));
  s.set(F::mmx, bit(d1, 23));
  s.set(F::fxsr, bit(d1, 24));
  s.set(F::sse, bit(d1, 25));
  s.set(F::sse2, bit(d1, 26));
  s.set(F::bmi1, bit(b7, 3));
  s.set(F::bmi2, bit(b7, 8));
  s.set(F::ermsb, bit(b7, 9));
  s.set(F::rtm, bit(b7, 11));
  s.set(F::rdseed, bit(b7, 18));
  s.set(F::adx, bit(b7, 19));
  s.set(F::sha, bit(b7, 29));
  s.set(F::gfni, bit(c7, 8));
  s.set(F::vaes, bit(c7, 9));
  s.set(F::vpclmulqdq, bit(c7, 10));
  s.set(F::movrs, bit(a71, 31));
  s.set(F::lzcnt, bit(ext_ecx, 5));

  if (bit(c7, 23)) {
    CpuidResult kl = cpuid(0x19, 0);
    s.set(F::kl, bit(kl.ebx, 0));
    s.set(F::widekl, bit(kl.ebx, 2));
  }

  // These three bits are read only for the two vendors named here; elsewhere the features stay
  // off.
  if (vendor_is(l0, "AuthenticAMD") || vendor_is(l0, "HygonGenuine")) {
    s.set(F::sse4a, bit(ext_ecx, 6));
    s.set(F::xop, bit(ext_ecx, 11));
    s.set(F::tbm, bit(ext_ecx, 21));
  }

  // Bit 26 says the processor has xsave, bit 27 that the operating system turned it on. Without
  // both, xgetbv can't be used and all features set in this block stay off.
  if (bit(c1, 26) && bit(c1, 27)) {
    u64 xcr0 = src.xgetbv(src.ctx, 0);
    auto x = [&](u32 n) { return ((xcr0 >> n) & 1) != 0; };
    // xcr0 bits 1 and 2 cover the xmm and ymm registers. If the system doesn't save them, AVX code
    // would lose its registers on a context switch.
    if (x(1) && x(2)) {
      s.set(F::xsave, true);
      if (max_leaf >= 0xD) {
        u32 a = cpuid(0xD, 1).eax;
        s.set(F::xsaveopt, bit(a, 0));
        s.set(F::xsavec, bit(a, 1));
        s.set(F::xsaves, bit(a, 3));
      }
      s.set(F::avx, bit(c1, 28));
      s.set(F::fma, bit(c1, 12));
      s.set(F::avx2, bit(b7, 5));
      s.set(F::sha512, bit(a71, 0));
      s.set(F::sm3, bit(a71, 1));
      s.set(F::sm4, bit(a71, 2));
      s.set(F::avxvnni, bit(a71, 4));
      s.set(F::avxifma, bit(a71, 23));
      s.set(F::avxvnniint8, bit(d71, 4));
      s.set(F::avxneconvert, bit(d71, 5));
      s.set(F::avxvnniint16, bit(d71, 10));
      // Bits 5 to 7 cover the mask registers and the zmm state; fma and f16c are required as well.
      // An xcr0 of 0xE7 passes, while 0x07 gives avx without avx512.
      if (x(5) && x(6) && x(7) && bit(c1, 12) && bit(c1, 29)) {
        s.set(F::avx512f, bit(b7, 16));
        s.set(F::avx512dq, bit(b7, 17));
        s.set(F::avx512ifma, bit(b7, 21));
        s.set(F::avx512pf, bit(b7, 26));
        s.set(F::avx512er, bit(b7, 27));
        s.set(F::avx512cd, bit(b7, 28));
        s.set(F::avx512bw, bit(b7, 30));
        s.set(F::avx512vl, bit(b7, 31));
        s.set(F::avx512vbmi, bit(c7, 1));
        s.set(F::avx512vbmi2, bit(c7, 6));
        s.set(F::avx512vnni, bit(c7, 11));
        s.set(F::avx512bitalg, bit(c7, 12));
        s.set(F::avx512vpopcntdq, bit(c7, 14));
        s.set(F::avx512vp2intersect, bit(d7, 8));
        s.set(F::avx512fp16, bit(d7, 23));
        s.set(F::avx512bf16, bit(a71, 5));
      }
    }
    // Bits 17 and 18 are the tile configuration and tile data, tested independently of the ymm
    // state above.
    if (x(17) && x(18)) {
      s.set(F::amx_bf16, bit(d7, 22));
      s.set(F::amx_tile, bit(d7, 24));
      s.set(F::amx_int8, bit(d7, 25));
      s.set(F::amx_fp16, bit(a71, 21));
      s.set(F::amx_complex, bit(d71, 8));
      if (max_leaf >= 0x1E) {
        u32 a = cpuid(0x1E, 1).eax;
        s.set(F::amx_fp8, bit(a, 4));
        s.set(F::amx_transpose, bit(a, 5));
        s.set(F::amx_tf32, bit(a, 6));
        s.set(F::amx_avx512, bit(a, 7));
        s.set(F::amx_movrs, bit(a, 8));
      }
    }
    if (x(19) && bit(d71, 21)) s.set(F::apxf, true);
    if (bit(d71, 19)) {
      s.set(F::avx10_1, true);
      // The low byte of ebx is the AVX10 version. Version 1 masked with 0xFE is 0, so only avx10_1
      // is set; version 2 sets both.
      if ((cpuid(0x24, 0).ebx & 0xFE) != 0) s.set(F::avx10_2, true);
    }
  }

  // On Intel, bmi1 and bmi2 are kept only alongside avx. This has to come after the avx step, and
  // also drops them when the system hasn't enabled ymm state.
  if (vendor_is(l0, "GenuineIntel") && !s.has(F::avx)) {
    s.clear(F::bmi1);
    s.clear(F::bmi2);
  }
  return s.v;
}

// Feature 64 lands in word 1 as bit 1, since 64 - 63 = 1. Bit 63 is set even in a word with no
// features, so an empty word isn't taken for one not yet filled.
CacheWords cache_words(u128 set) {
  constexpr u64 LOW63 = (u64{1} << 63) - 1, INIT = u64{1} << 63;
  return CacheWords{{(static_cast<u64>(set) & LOW63) | INIT, (static_cast<u64>(set >> 63) & LOW63) | INIT,
                     (static_cast<u64>(set >> 126) & LOW63) | INIT}};
}

}  // namespace detail

u128 detect_and_initialize() {
  u128 set = detail::detect_features(detail::native_source());
  detail::CacheWords c = detail::cache_words(set);
  // Relaxed order is enough because each word carries its own mark: a reader that still sees 0 in
  // its word just runs the detection again.
  for (int k = 0; k < 3; ++k) CACHE[k].store(c.w[k], std::memory_order_relaxed);
  return set;
}

}  // namespace ktl::cpu_detect
