// SipHash as the published description reads (8-byte little-endian blocks,
// then the length-tagged last block), with the compression and finalisation
// rounds as parameters: the independent reference of the hasher's tests and
// benchmark.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ktl_test {

inline uint64_t sip_rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline uint64_t reference_sip(int c, int d, uint64_t k0, uint64_t k1, const uint8_t* m, size_t n) {
  uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL,
           v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1; v1 = sip_rotl(v1, 13); v1 ^= v0; v0 = sip_rotl(v0, 32);
    v2 += v3; v3 = sip_rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = sip_rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = sip_rotl(v1, 17); v1 ^= v2; v2 = sip_rotl(v2, 32);
  };
  auto block = [&](uint64_t w) {
    v3 ^= w;
    for (int i = 0; i < c; ++i) round();
    v0 ^= w;
  };
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, m + i, 8);  // the little-endian word (x86-64)
    block(w);
  }
  uint64_t last = uint64_t(n & 0xff) << 56;
  for (size_t j = 0; i + j < n; ++j) last |= uint64_t(m[i + j]) << (8 * j);
  block(last);
  v2 ^= 0xff;
  for (int r = 0; r < d; ++r) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace ktl_test
