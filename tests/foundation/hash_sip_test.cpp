// SipHash-1-3 against a reference written here from the published
// description (byte at a time, rounds as parameters), itself checked
// against the paper's SipHash-2-4 test vector.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ktl/foundation/hash/hasher.hpp"
#include "ktl/foundation/hash/sip.hpp"
#include "tests/support/siphash_reference.hpp"

namespace {

uint64_t reference_sip(int c, int d, uint64_t k0, uint64_t k1, const std::vector<uint8_t>& m) {
  return ktl_test::reference_sip(c, d, k0, k1, m.data(), m.size());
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
