// Big32x40: arithmetic against 128-bit references and identities, the
// capacity panics and the Debug form.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ktl/foundation/num/bignum.hpp"
#include "ktl/heap/fmt/format.hpp"

using ktl::num::bignum::Big32x40;
using ktl::u128;
using ktl::u64;

namespace {

// Folds the 32-bit digits from the top down, as they are stored least significant first. The
// length check reports values whose upper bits a u128 would lose.
u128 to_u128(const Big32x40& b) {
  EXPECT_LE(b.bit_length(), 128u);
  u128 v = 0;
  for (size_t i = b.size(); i-- > 0;) v = (v << 32) | b.digits()[i];
  return v;
}

// Places the high half, moves it up 64 bits and adds the low half, so it relies on mul_pow2 and
// add being right.
Big32x40 from_u128(u128 v) {
  Big32x40 b(static_cast<u64>(v >> 64));
  b.mul_pow2(64);
  b.add(Big32x40(static_cast<u64>(v)));
  return b;
}

std::string dbg(const Big32x40& b) {
  ktl::String s = ktl::format("{:?}", b);
  return std::string(reinterpret_cast<const char*>(s.as_ptr()), s.len());
}

// Decimal text by repeated division.
std::string decimal(Big32x40 b) {
  std::string s;
  while (!b.is_zero()) s.insert(s.begin(), static_cast<char>('0' + b.div_rem_small(10)));
  return s.empty() ? "0" : s;
}

}  // namespace

TEST(Big32x40, ArithmeticMatchesU128) {
  std::mt19937_64 rng(1);
  for (int i = 0; i < 5000; ++i) {
    // The random shift spreads the operands over all bit lengths, where plain draws would nearly
    // all be close to 64 bits.
    u64 a = rng() >> (rng() % 64), b = rng() >> (rng() % 64);
    uint32_t s = static_cast<uint32_t>(rng());
    EXPECT_EQ(to_u128(Big32x40(a).add(Big32x40(b))), u128(a) + b);
    EXPECT_EQ(to_u128(Big32x40(a).add_small(s)), u128(a) + s);
    EXPECT_EQ(to_u128(Big32x40(a).mul_small(s)), u128(a) * s);
    EXPECT_EQ(to_u128(Big32x40(a).mul_digits(Big32x40(b))), u128(a) * b);
    // A shift below 64 keeps the product within the 128-bit reference.
    unsigned sh = static_cast<unsigned>(rng() % 64);
    EXPECT_EQ(to_u128(Big32x40(a).mul_pow2(sh)), u128(a) << sh);
    // sub panics on a negative result, so only ordered pairs are tried.
    if (a >= b) {
      EXPECT_EQ(to_u128(Big32x40(a).sub(Big32x40(b))), u128(a) - b);
    }
    // Setting the low bit rules out division by zero.
    uint32_t d = static_cast<uint32_t>(rng()) | 1;
    Big32x40 q(a);
    uint32_t r = q.div_rem_small(d);
    EXPECT_EQ(to_u128(q), a / d);
    EXPECT_EQ(r, a % d);
    EXPECT_EQ(compare(Big32x40(a), Big32x40(b)), a < b ? -1 : a > b ? 1 : 0);
    // __builtin_clzll is undefined for 0, hence the separate case.
    EXPECT_EQ(Big32x40(a).bit_length(), a ? 64u - __builtin_clzll(a) : 0u);
    unsigned bit = static_cast<unsigned>(rng() % 70);
    // Bits 64 to 69 lie above the value and must read as 0; testing bit < 64 first avoids an
    // undefined shift.
    EXPECT_EQ(Big32x40(a).get_bit(bit), bit < 64 && ((a >> bit) & 1));
  }
  EXPECT_TRUE(Big32x40(0).is_zero());
  EXPECT_FALSE(Big32x40(1).mul_pow2(1000).is_zero());
}

TEST(Big32x40, LargePowersAndDecimalText) {
  Big32x40 a(1);
  a.mul_pow10(300);
  EXPECT_EQ(decimal(a), "1" + std::string(300, '0'));
  Big32x40 b(1);
  for (int i = 0; i < 300; ++i) b.mul_small(10);
  EXPECT_EQ(compare(a, b), 0);
  Big32x40 c(1);
  c.mul_pow5(27);
  EXPECT_EQ(decimal(c), "7450580596923828125");
  // 2^1279 is the largest power of two that fits.
  Big32x40 d(1);
  d.mul_pow2(1279);
  EXPECT_EQ(d.bit_length(), 1280u);
  EXPECT_TRUE(d.get_bit(1279));
  // (10^150)^2 == 10^300 through mul_digits.
  Big32x40 e(1);
  e.mul_pow10(150);
  // mul_digits changes e in place, so the factor is kept in a copy.
  Big32x40 f = e;
  e.mul_digits(f);
  EXPECT_EQ(compare(e, a), 0);
  // Big subtraction back to a small value.
  Big32x40 g = a;
  g.add_small(42);
  g.sub(a);
  EXPECT_EQ(to_u128(g), 42u);
}

TEST(Big32x40, DebugForm) {
  EXPECT_EQ(dbg(Big32x40(0)), "0x0");
  EXPECT_EQ(dbg(Big32x40(0x1234)), "0x1234");
  // Only the top digit is printed without padding; lower ones take eight hex places.
  EXPECT_EQ(dbg(Big32x40(0x1'0000'0001)), "0x1_00000001");
  EXPECT_EQ(dbg(from_u128((u128(0xabc) << 64) | 5)), "0xabc_00000000_00000005");
}

TEST(Big32x40DeathTest, CapacityPanics) {
  EXPECT_DEATH(Big32x40(1).mul_pow2(1280), "assertion failed: digits < 40");
  // 2 * 2^1279 is 2^1280, one bit beyond the 40 digits of 32 bits; the doubling by add below
  // reaches the same value.
  EXPECT_DEATH(Big32x40(2).mul_pow2(1279), "assertion failed: digits < 40");
  EXPECT_DEATH(
      {
        Big32x40 x(1);
        x.mul_pow2(1279);
        x.add(x);
      },
      "assertion failed");
  EXPECT_DEATH(Big32x40(1).sub(Big32x40(2)), "assertion failed");
}
