// The 128-bit integers in checked conversion and the numeric contracts, as
// a program built with -std=c++20 (no GNU extensions) sees them: there
// std::is_signed_v<__int128> is false, which once made every negative i128
// fail try_from and let strict_neg/strict_div on i128 overflow unchecked.
// CMake builds this file with CXX_EXTENSIONS OFF.
#include <gtest/gtest.h>

#include "ktl/foundation/num/contracts.hpp"

using ktl::i128;
using ktl::i64;
using ktl::u128;
using ktl::u8;

namespace {

#if defined(__STRICT_ANSI__)
constexpr bool kStrict = true;
#else
constexpr bool kStrict = false;
#endif

constexpr i128 I128_MIN = -((i128(1) << 126) - 1) * 2 - 2;

TEST(Int128Strict, BuiltWithoutGnuExtensions) { EXPECT_TRUE(kStrict); }

TEST(Int128Strict, TryFromKeepsTheSign) {
  EXPECT_EQ(ktl::num::try_from<i64>(i128(-5)).unwrap(), -5);
  EXPECT_EQ(ktl::num::try_from<i128>(i64(-5)).unwrap(), i128(-5));
  EXPECT_EQ(ktl::num::try_from<i128>(I128_MIN).unwrap(), I128_MIN);
  EXPECT_EQ(ktl::num::try_from<i64>(i128(INT64_MIN)).unwrap(), INT64_MIN);
  EXPECT_TRUE(ktl::num::try_from<i64>(i128(INT64_MIN) - 1).is_err());
  EXPECT_TRUE(ktl::num::try_from<u8>(i128(-1)).is_err());
  EXPECT_TRUE(ktl::num::try_from<u128>(i128(-1)).is_err());
  EXPECT_TRUE(ktl::num::try_from<i128>(~u128(0)).is_err());
  EXPECT_EQ(ktl::num::try_from<i128>(u128(1) << 126).unwrap(), i128(1) << 126);
}

TEST(Int128Strict, Contracts) {
  EXPECT_EQ(ktl::num::isqrt(i128(1) << 100), i128(1) << 50);
  EXPECT_EQ(ktl::num::strict_neg(i128(7)), i128(-7));
  EXPECT_EQ(ktl::num::strict_div(I128_MIN, i128(2)), I128_MIN / 2);
  EXPECT_EQ(ktl::num::strict_shl(i128(1), 126), i128(1) << 126);
}

TEST(Int128StrictDeathTest, ContractPanics) {
  EXPECT_DEATH(ktl::num::isqrt(i128(-1)), "argument of integer square root cannot be negative");
  EXPECT_DEATH(ktl::num::strict_neg(I128_MIN), "attempt to negate with overflow");
  EXPECT_DEATH(ktl::num::strict_div(I128_MIN, i128(-1)), "attempt to divide with overflow");
  EXPECT_DEATH(ktl::num::strict_rem(I128_MIN, i128(-1)), "attempt to calculate the remainder with overflow");
}

}  // namespace
