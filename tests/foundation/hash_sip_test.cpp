// SipHash-1-3 against a reference written here from the published
// description (byte at a time, rounds as parameters), itself checked
// against the paper's SipHash-2-4 test vector.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ktl/foundation/hash/hasher.hpp"
#include "ktl/foundation/hash/sip.hpp"

namespace {

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

uint64_t reference_sip(int c, int d, uint64_t k0, uint64_t k1, const std::vector<uint8_t>& m) {
  uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL,
           v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  auto block = [&](uint64_t w) {
    v3 ^= w;
    for (int i = 0; i < c; ++i) round();
    v0 ^= w;
  };
  size_t n = m.size();
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t w = 0;
    for (int j = 0; j < 8; ++j) w |= uint64_t(m[i + j]) << (8 * j);
    block(w);
  }
  uint64_t last = uint64_t(n & 0xff) << 56;
  for (size_t j = 0; j < n % 8; ++j) last |= uint64_t(m[n - n % 8 + j]) << (8 * j);
  block(last);
  v2 ^= 0xff;
  for (int i = 0; i < d; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i);
  return m;
}

TEST(SipHash, ReferenceMatchesThePublishedSipHash24Vector) {
  EXPECT_EQ(reference_sip(2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, counting(15)),
            0xa129ca6149be45e5ULL);
}

TEST(SipHash, OneThreeEqualsTheReferenceForEveryLengthAndChunking) {
  const uint64_t keys[][2] = {{0, 0}, {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL}};
  for (auto& k : keys) {
    for (size_t n = 0; n <= 64; ++n) {
      std::vector<uint8_t> m = counting(n);
      uint64_t want = reference_sip(1, 3, k[0], k[1], m);
      ktl::hash::SipHasher13 whole(k[0], k[1]);
      whole.write(m.data(), m.size());
      EXPECT_EQ(whole.finish(), want) << n;
      // The same message in pieces of every size from 1 to 9.
      for (size_t piece = 1; piece <= 9; ++piece) {
        ktl::hash::SipHasher13 h(k[0], k[1]);
        for (size_t i = 0; i < n; i += piece) h.write(m.data() + i, std::min(piece, n - i));
        EXPECT_EQ(h.finish(), want) << n << " in pieces of " << piece;
      }
    }
  }
}

TEST(SipHash, FinishLeavesTheStateAsItIs) {
  ktl::hash::SipHasher13 h(1, 2);
  h.write(reinterpret_cast<const ktl::u8*>("abc"), 3);
  uint64_t first = h.finish();
  EXPECT_EQ(h.finish(), first);
  h.write(reinterpret_cast<const ktl::u8*>("d"), 1);
  EXPECT_EQ(h.finish(), reference_sip(1, 3, 1, 2, {'a', 'b', 'c', 'd'}));
}

}  // namespace
