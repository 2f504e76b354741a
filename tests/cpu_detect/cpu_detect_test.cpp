// Feature detection on recorded register sets, and on this processor
// against /proc/cpuinfo and the compiler's own detection.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "ktl/cpu_detect/cache.hpp"

namespace {

using ktl::cpu_detect::Feature;
using ktl::cpu_detect::detail::CpuidResult;
using ktl::cpu_detect::detail::CpuidSource;

// Registers by (leaf, subleaf); leaves not recorded read as zero.
struct Recorded {
  std::map<std::pair<unsigned, unsigned>, CpuidResult> leaves;
  // The value handed out for whichever register index is asked for. Bit 1 stands for SSE state,
  // bit 2 for AVX state and bits 5 to 7 for AVX-512 state.
  ktl::u64 xcr0 = 0;
  // Lets a test prove that XCR0 was left unread, which the detected set alone could not show.
  int xgetbv_calls = 0;
  // The callbacks capture nothing and get this object back through their void pointer, so the
  // Recorded must stay alive and in place while the source is in use.
  CpuidSource source() {
    return CpuidSource{[](void* c, ktl::u32 leaf, ktl::u32 sub) {
                         auto& r = static_cast<Recorded*>(c)->leaves;
                         // Uses find because operator[] would insert an entry for each leaf that
                         // is merely asked about.
                         auto it = r.find({leaf, sub});
                         return it == r.end() ? CpuidResult{0, 0, 0, 0} : it->second;
                       },
                       [](void* c, ktl::u32) {
                         auto* r = static_cast<Recorded*>(c);
                         ++r->xgetbv_calls;
                         return r->xcr0;
                       },
                       this};
  }
  std::set<std::string> detect() {
    ktl::u128 set = ktl::cpu_detect::detail::detect_features(source());
    std::set<std::string> out;
    // Bit i of the set belongs to Feature(i); going through names makes a failed comparison
    // readable.
    for (ktl::usize i = 0; i < ktl::cpu_detect::FEATURE_COUNT; ++i)
      if ((set >> i) & 1) out.insert(std::string(ktl::cpu_detect::to_str(Feature(i)).sv()));
    return out;
  }
};

constexpr ktl::u32 b(int n) { return ktl::u32{1} << n; }

// "GenuineIntel" in EBX, EDX, ECX.
CpuidResult leaf0(ktl::u32 max, const char* vendor = "GenuineIntel") {
  ktl::u32 w[3];
  // Copies exactly 12 bytes, so a vendor string needs at least that many characters; its
  // terminator is left out.
  memcpy(w, vendor, 12);
  // The result fields run EAX, EBX, ECX, EDX while the vendor text runs EBX, EDX, ECX, hence the
  // swapped last two words.
  return CpuidResult{max, w[0], w[2], w[1]};
}

// A processor with XSAVE, OSXSAVE, AVX, FMA, F16C, AVX2, BMI1/2 and AVX-512F.
Recorded avx512_machine(bool osxsave, ktl::u64 xcr0) {
  Recorded r;
  r.leaves[{0, 0}] = leaf0(0xD);
  // In ECX, bit 26 is XSAVE, 27 OSXSAVE, 28 AVX, 12 FMA and 29 F16C. In EDX, bits 25 and 26 are
  // SSE and SSE2.
  r.leaves[{1, 0}] = CpuidResult{0, 0, b(26) | (osxsave ? b(27) : 0) | b(28) | b(12) | b(29), b(25) | b(26)};
  // In EBX, bit 3 is BMI1, 5 AVX2, 8 BMI2 and 16 AVX-512F.
  r.leaves[{7, 0}] = CpuidResult{0, b(3) | b(5) | b(8) | b(16), 0, 0};
  r.xcr0 = xcr0;
  return r;
}

// Leaf 1 is filled with ones, so ignoring the maximum leaf would show up as a non-empty set.
TEST(CpuDetect, MaximumLeafZeroIsTheEmptySet) {
  Recorded r;
  r.leaves[{0, 0}] = leaf0(0);
  r.leaves[{1, 0}] = CpuidResult{0, 0, ~0u, ~0u};  // never read
  EXPECT_TRUE(r.detect().empty());
  auto w = ktl::cpu_detect::detail::cache_words(0);
  // Bit 63 is set in a word even when no feature is, which keeps a computed word different from
  // zero.
  for (ktl::u64 word : w.w) EXPECT_EQ(word, ktl::u64{1} << 63);
}

TEST(CpuDetect, OperatingSystemStateGatesTheVectorExtensions) {
  // 0xE7 has bits 0 to 2 and 5 to 7 set, so SSE, AVX and AVX-512 state are all enabled.
  Recorded full = avx512_machine(true, 0xE7);
  EXPECT_EQ(full.detect(), (std::set<std::string>{"sse", "sse2", "f16c", "fma", "avx", "avx2", "avx512f",
                                                  "xsave", "bmi1", "bmi2"}));
  // OSXSAVE clear: XCR0 is not even read.
  Recorded no_os = avx512_machine(false, 0xE7);
  // F16C stays because its CPUID bit is enough here, while FMA, XSAVE and the AVX family go. BMI1
  // and BMI2 go too, as this machine reports the Intel vendor.
  EXPECT_EQ(no_os.detect(), (std::set<std::string>{"sse", "sse2", "f16c"}));
  EXPECT_EQ(no_os.xgetbv_calls, 0);
  // SSE and AVX state only: no AVX-512.
  Recorded avx_only = avx512_machine(true, 0x7);
  EXPECT_EQ(avx_only.detect().count("avx512f"), 0u);
  EXPECT_EQ(avx_only.detect().count("avx2"), 1u);
}

TEST(CpuDetect, Avx512NeedsF16c) {
  Recorded r = avx512_machine(true, 0xE7);
  // Clears F16C alone, so losing avx512f while keeping avx can only come from that dependency.
  r.leaves[{1, 0}].ecx &= ~b(29);
  auto s = r.detect();
  EXPECT_EQ(s.count("avx512f"), 0u);
  EXPECT_EQ(s.count("avx"), 1u);
}

TEST(CpuDetect, IntelWithoutAvxStateLosesBmi) {
  Recorded intel = avx512_machine(true, 0x3);  // AVX bit set, AVX state not enabled
  auto s = intel.detect();
  EXPECT_EQ(s.count("avx"), 0u);
  EXPECT_EQ(s.count("bmi1"), 0u);
  EXPECT_EQ(s.count("bmi2"), 0u);
  Recorded amd = avx512_machine(true, 0x3);
  // Only the vendor differs from the Intel machine above, which shows that dropping BMI without
  // AVX state is a vendor rule.
  amd.leaves[{0, 0}] = leaf0(0xD, "AuthenticAMD");
  EXPECT_EQ(amd.detect().count("bmi1"), 1u);
}

TEST(CpuDetect, Avx10VersionsAndAmdOnlyFeatures) {
  Recorded r = avx512_machine(true, 0xE7);
  // Bit 19 of EDX in leaf 7, subleaf 1 announces AVX10; leaf 0x24 then gives its version in EBX.
  // Version 0 must still count as 10.1, and version 2 adds 10.2.
  r.leaves[{7, 1}] = CpuidResult{0, 0, 0, b(19)};
  r.leaves[{0x24, 0}] = CpuidResult{0, 0, 0, 0};  // version 0
  auto s = r.detect();
  EXPECT_EQ(s.count("avx10.1"), 1u);
  EXPECT_EQ(s.count("avx10.2"), 0u);
  r.leaves[{0x24, 0}] = CpuidResult{0, 2, 0, 0};
  EXPECT_EQ(r.detect().count("avx10.2"), 1u);
  // sse4a, xop and tbm only for AMD and Hygon.
  r.leaves[{0x80000000, 0}] = CpuidResult{0x80000001, 0, 0, 0};
  // In ECX, bit 5 is LZCNT, 6 SSE4A, 11 XOP and 21 TBM. The same bits are read under both vendors
  // below, and LZCNT must be reported on Intel as well.
  r.leaves[{0x80000001, 0}] = CpuidResult{0, 0, b(5) | b(6) | b(11) | b(21), 0};
  auto intel = r.detect();
  EXPECT_EQ(intel.count("lzcnt"), 1u);
  EXPECT_EQ(intel.count("sse4a") + intel.count("xop") + intel.count("tbm"), 0u);
  r.leaves[{0, 0}] = leaf0(0xD, "HygonGenuine");
  auto hygon = r.detect();
  EXPECT_EQ(hygon.count("sse4a") + hygon.count("xop") + hygon.count("tbm"), 3u);
}

TEST(CpuDetect, CacheWordLayoutAndNames) {
  ktl::u128 set = (ktl::u128{1} << static_cast<int>(Feature::fxsr)) |
                  (ktl::u128{1} << static_cast<int>(Feature::xop)) | 1;
  auto w = ktl::cpu_detect::detail::cache_words(set);
  EXPECT_EQ(w.w[0], (ktl::u64{1} << 63) | 1);
  // With bit 63 taken as the mark, a word carries 63 features. Feature 63, fxsr, lands on bit 0 of
  // the second word, and xop, 76, on bit 76 - 63 = 13.
  EXPECT_EQ(w.w[1], (ktl::u64{1} << 63) | 1 | (ktl::u64{1} << 13));
  EXPECT_EQ(w.w[2], ktl::u64{1} << 63);
  EXPECT_EQ(static_cast<int>(Feature::xop), 76);
  EXPECT_EQ(ktl::cpu_detect::to_str(Feature::sse4_1), ktl::str("sse4.1"));
  EXPECT_EQ(ktl::cpu_detect::to_str(Feature::amx_tile), ktl::str("amx-tile"));
  EXPECT_TRUE(ktl::cpu_detect::from_name("avx10.2").unwrap() == Feature::avx10_2);
  EXPECT_TRUE(ktl::cpu_detect::from_name("avx9").is_none());
  // _last has no name, so asking for one must end the process; the death test runs that call in a
  // child process.
  EXPECT_DEATH(ktl::cpu_detect::to_str(Feature::_last), "internal error: entered unreachable code");
}

// Returns the flags of the first processor listed, or an empty set when the file cannot be read or
// has no such line. The caller asserts that the set is not empty, since otherwise its loop would
// check nothing.
std::set<std::string> cpuinfo_flags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    // Skips the label and its colon, so "flags : fpu vme" yields "fpu" and "vme".
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> out;
    for (std::string w; words >> w;) out.insert(w);
    return out;
  }
  return {};
}

TEST(CpuDetect, ThisProcessorAgreesWithTheKernelAndTheCompiler) {
  using ktl::cpu_detect::is_x86_feature_detected;
  std::set<std::string> flags = cpuinfo_flags();
  ASSERT_FALSE(flags.empty());
  // The kernel's names: '.' and '-' become '_'; a few differ.
  std::map<std::string, std::string> renamed = {{"pclmulqdq", "pclmulqdq"}, {"sse3", "pni"},
                                                {"cmpxchg16b", "cx16"}, {"lzcnt", "abm"}};
  for (ktl::usize i = 0; i < ktl::cpu_detect::FEATURE_COUNT; ++i) {
    std::string name(ktl::cpu_detect::to_str(Feature(i)).sv()), kernel = name;
    // For example, "sse4.1" becomes "sse4_1" and "amx-tile" becomes "amx_tile".
    for (char& c : kernel)
      if (c == '.' || c == '-') c = '_';
    // Looked up by the unchanged name, and replaces the spelling made above: "lzcnt" is searched
    // for as "abm".
    if (renamed.count(name)) kernel = renamed[name];
    // What the kernel reports must be detected (it may know names we do not).
    if (flags.count(kernel)) {
      EXPECT_TRUE(is_x86_feature_detected(Feature(i))) << name;
    }
  }
  // Unlike the loop above, these comparisons work in both directions, so a feature wrongly
  // reported as present fails too. The builtin returns an int that need not be 1, hence the != 0.
  EXPECT_EQ(is_x86_feature_detected("sse2"), __builtin_cpu_supports("sse2") != 0);
  EXPECT_EQ(is_x86_feature_detected("sse4.2"), __builtin_cpu_supports("sse4.2") != 0);
  EXPECT_EQ(is_x86_feature_detected("avx"), __builtin_cpu_supports("avx") != 0);
  EXPECT_EQ(is_x86_feature_detected("avx2"), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(is_x86_feature_detected("popcnt"), __builtin_cpu_supports("popcnt") != 0);
  EXPECT_EQ(is_x86_feature_detected("aes"), __builtin_cpu_supports("aes") != 0);
  EXPECT_EQ(is_x86_feature_detected("bmi2"), __builtin_cpu_supports("bmi2") != 0);
  EXPECT_EQ(is_x86_feature_detected("avx512f"), __builtin_cpu_supports("avx512f") != 0);
  EXPECT_EQ(is_x86_feature_detected("fma"), __builtin_cpu_supports("fma") != 0);
  EXPECT_FALSE(is_x86_feature_detected("no-such-feature"));
  // After the first query the cache is filled.
  EXPECT_NE(ktl::cpu_detect::CACHE[0].load(), 0u);
  // Relies on the queries above having run in this process; the marker bit makes a filled word
  // nonzero whatever the processor supports.
  EXPECT_NE(ktl::cpu_detect::CACHE[1].load(), 0u);
}

// A value cast to Feature beyond the enumeration reads word 2 at most and is
// never detected, whether the cache is filled yet or not.
TEST(CpuDetect, ValuesOutsideTheEnumerationStayInsideTheCache) {
  using ktl::cpu_detect::CACHE;
  using ktl::cpu_detect::is_x86_feature_detected;
  const unsigned values[] = {77, 125, 126, 127, 128, 189, 200, 255};
  for (int filled = 0; filled < 2; ++filled) {
    ktl::u64 saved[3];
    for (int k = 0; k < 3; ++k) saved[k] = CACHE[k].load();
    if (!filled)
      for (auto& w : CACHE) w.store(0);
    for (unsigned v : values) EXPECT_FALSE(is_x86_feature_detected(Feature(v))) << v << " filled " << filled;
    for (int k = 0; k < 3; ++k) CACHE[k].store(saved[k]);
  }
}

}  // namespace
