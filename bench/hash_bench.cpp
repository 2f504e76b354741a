// DefaultHasher against a straightforward SipHash-1-3 loop (and std::hash for
// information), a feature query against a global boolean, and random bytes
// through the library against a direct getrandom call.
#include <sys/random.h>

#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "bench/support/pair.hpp"
#include "ktl/cpu_detect/cache.hpp"
#include "ktl/system/hash/random.hpp"
#include "ktl/system/sys/random/linux.hpp"
#include "tests/support/siphash_reference.hpp"

namespace {

// The straightforward SipHash-1-3 loop of the peer side.
uint64_t reference_sip13(uint64_t k0, uint64_t k1, const uint8_t* m, size_t n) {
  // The 1 and 3 are the round counts of SipHash-1-3: one round per message block and three at the
  // end.
  return ktl_test::reference_sip(1, 3, k0, k1, m, n);
}

// Returns the same 4096-byte buffer for any n; callers use the first n bytes, so n must not exceed
// 4096.
const std::vector<uint8_t>& input(size_t n) {
  static std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(4096);
    // The cast keeps the low eight bits: the first three bytes are 7, 138 and 13 (269 - 256).
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 131 + 7);
    return d;
  }();
  (void)n;
  return data;
}

uint64_t ktl_hash(size_t n) {
  // A new hasher for each call, with the keys 1 and 2 that the reference also gets. Its
  // construction and finish are part of the measured time.
  ktl::hash::DefaultHasher h(1, 2);
  h.write(ktl::Slice<const ktl::u8>(input(n).data(), n));
  return h.finish();
}

template <size_t N>
void ktl_sip(benchmark::State& state) {
  if (ktl_hash(N) != reference_sip13(1, 2, input(N).data(), N)) state.SkipWithError("wrong hash");
  for (auto _ : state) benchmark::DoNotOptimize(ktl_hash(N));
}
template <size_t N>
void reference_sip(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(reference_sip13(1, 2, input(N).data(), N));
}
template <size_t N>
void std_hash(benchmark::State& state) {
  std::string_view sv(reinterpret_cast<const char*>(input(N).data()), N);
  // The standard leaves the algorithm of std::hash open, so there is no expected value to check.
  for (auto _ : state) benchmark::DoNotOptimize(std::hash<std::string_view>{}(sv));
}

bool GLOBAL_FLAG = true;
void ktl_feature(benchmark::State& state) {
  // __builtin_cpu_supports returns an int that may be any non-zero value, so it is turned into a
  // bool before the comparison.
  if (ktl::cpu_detect::is_x86_feature_detected(ktl::cpu_detect::Feature::sse2) !=
      (__builtin_cpu_supports("sse2") != 0))
    state.SkipWithError("wrong answer");
  for (auto _ : state) {
    benchmark::DoNotOptimize(ktl::cpu_detect::is_x86_feature_detected(ktl::cpu_detect::Feature::avx2));
    // Makes the compiler assume that memory has changed, so a value kept in memory has to be
    // loaded again in each iteration.
    benchmark::ClobberMemory();
  }
}
void global_bool(benchmark::State& state) {
  for (auto _ : state) {
    // The atomic load keeps the compiler from replacing the read of the flag with a constant.
    benchmark::DoNotOptimize(__atomic_load_n(&GLOBAL_FLAG, __ATOMIC_RELAXED));
    benchmark::ClobberMemory();
  }
}

void ktl_random(benchmark::State& state) {
  unsigned char buf[32] = {};
  ktl::sys::random::fill_bytes(ktl::Slice<ktl::u8>(buf, sizeof buf));
  int zero = 0;
  for (unsigned char c : buf) zero += c == 0;
  // A random byte is zero once in 256 times, so 32 bytes hold 0.125 zeros on average. More than 8
  // is practically impossible by chance, while an untouched buffer has 32.
  if (zero > 8) state.SkipWithError("not filled");
  for (auto _ : state) {
    ktl::random::DefaultRandomSource().fill_bytes(ktl::Slice<ktl::u8>(buf, sizeof buf));
    benchmark::DoNotOptimize(buf);
  }
}
void direct_getrandom(benchmark::State& state) {
  unsigned char buf[32];
  for (auto _ : state) {
    ssize_t r = getrandom(buf, sizeof buf, 0);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(buf);
  }
}

}  // namespace

// SipHash reads blocks of eight bytes, so the three sizes stand for 1, 8 and 512 full blocks:
// mostly fixed cost, a mix, and mostly the inner loop.
KTL_BENCH_PAIR(siphash_8, ktl, ktl_sip<8>);
KTL_BENCH_PAIR(siphash_8, reference, reference_sip<8>);
KTL_BENCH_PAIR(siphash_8, std_hash, std_hash<8>);
KTL_BENCH_PAIR(siphash_64, ktl, ktl_sip<64>);
KTL_BENCH_PAIR(siphash_64, reference, reference_sip<64>);
KTL_BENCH_PAIR(siphash_64, std_hash, std_hash<64>);
KTL_BENCH_PAIR(siphash_4096, ktl, ktl_sip<4096>);
KTL_BENCH_PAIR(siphash_4096, reference, reference_sip<4096>);
KTL_BENCH_PAIR(siphash_4096, std_hash, std_hash<4096>);
KTL_BENCH_PAIR(feature_query, ktl, ktl_feature);
KTL_BENCH_PAIR(feature_query, global_bool, global_bool);
KTL_BENCH_PAIR(getrandom_32, ktl, ktl_random);
KTL_BENCH_PAIR(getrandom_32, libc, direct_getrandom);
