// The pieces of float formatting: decoding, round_up, the cached powers and
// their index formula, the scaling estimate, the layouts, and agreement of
// Grisu with Dragon wherever Grisu does not decline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "ktl/foundation/num/bignum.hpp"
#include "ktl/foundation/num/diy_float.hpp"
#include "ktl/foundation/num/flt2dec/flt2dec.hpp"
#include "ktl/foundation/num/flt2dec/strategy/dragon.hpp"
#include "ktl/foundation/num/flt2dec/strategy/grisu.hpp"
#include "ktl/foundation/num/tables.hpp"
#include "tests/foundation/float_bits.hpp"

namespace fd = ktl::num::flt2dec;
namespace grisu = ktl::num::flt2dec::strategy::grisu;
namespace dragon = ktl::num::flt2dec::strategy::dragon;
using ktl::num::bignum::Big32x40;

namespace {

using float_bits::from_bits64;
using float_bits::N_RANDOM;

// Rounds a copy of s up by one unit in its last place. The buffer keeps its length, so a carry out
// of the top comes back as one more character in extra; fd::round_up returns 0 when there is none,
// and extra is then empty.
std::string round_up_str(std::string s, std::string* extra) {
  std::string buf = s;
  uint8_t c = fd::round_up(reinterpret_cast<uint8_t*>(buf.data()), buf.size());
  *extra = c ? std::string(1, static_cast<char>(c)) : "";
  return buf;
}

}  // namespace

TEST(Flt2Dec, DecodingRules) {
  auto one = fd::decode(1.0);  // smallest normal mantissa: asymmetric interval
  ASSERT_EQ(one.kind, fd::FullDecoded::Finite);
  // 1.0 is 2^52 * 2^-52. The gap below a power of two is half the gap above, so the halfway points
  // lie 2^-54 below and 2^-53 above. Scaling the mantissa by 4 with exponent -54 makes both whole
  // numbers, minus 1 and plus 2.
  EXPECT_EQ(one.finite.mant, (uint64_t(1) << 52) * 4);
  EXPECT_EQ(one.finite.minus, 1u);
  EXPECT_EQ(one.finite.plus, 2u);
  EXPECT_EQ(one.finite.exp, -52 - 2);
  // The bounds belong to the interval when the mantissa is even, as it is for 1.0; the value one
  // bit higher, checked below, has an odd mantissa and excludes them.
  EXPECT_TRUE(one.finite.inclusive);
  auto v = fd::decode(1.5);
  // Away from a power of two the gaps are equal, so doubling is enough: with exponent -53 half a
  // gap is exactly one unit on both sides.
  EXPECT_EQ(v.finite.mant, ((uint64_t(1) << 52) | (uint64_t(1) << 51)) * 2);
  EXPECT_EQ(v.finite.minus, 1u);
  EXPECT_EQ(v.finite.plus, 1u);
  EXPECT_EQ(v.finite.exp, -52 - 1);
  auto odd = fd::decode(from_bits64(0x3FF0'0000'0000'0001));
  EXPECT_FALSE(odd.finite.inclusive);
  auto sub = fd::decode(5e-324);
  // The smallest subnormal is 1 * 2^-1074, which doubles to 2 * 2^-1075. It has the symmetric
  // shape although its mantissa is a power of two, since subnormals are evenly spaced.
  EXPECT_EQ(sub.finite.mant, 2u);
  EXPECT_EQ(sub.finite.minus, 1u);
  EXPECT_EQ(sub.finite.plus, 1u);
  EXPECT_EQ(sub.finite.exp, -1075);
  EXPECT_EQ(fd::decode(-0.0).kind, fd::FullDecoded::Zero);
  EXPECT_TRUE(fd::decode(-0.0).negative);
  EXPECT_EQ(fd::decode(INFINITY).kind, fd::FullDecoded::Infinite);
  EXPECT_EQ(fd::decode(NAN).kind, fd::FullDecoded::Nan);
  auto f = fd::decode(1.0f);
  EXPECT_EQ(f.finite.mant, (uint64_t(1) << 23) * 4);
  EXPECT_EQ(f.finite.exp, -23 - 2);
  auto h = fd::decode(ktl::f16{0x0001});  // smallest f16 subnormal, 2^-24
  EXPECT_EQ(h.finite.mant, 2u);
  EXPECT_EQ(h.finite.exp, -25);
  EXPECT_TRUE(fd::decode(ktl::f16{0xFC00}).negative);
  EXPECT_EQ(fd::decode(ktl::f16{0xFC00}).kind, fd::FullDecoded::Infinite);
}

TEST(Flt2Dec, RoundUp) {
  std::string extra;
  EXPECT_EQ(round_up_str("123", &extra), "124");
  EXPECT_EQ(extra, "");
  EXPECT_EQ(round_up_str("1299", &extra), "1300");
  EXPECT_EQ(extra, "");
  // 999 + 1 is 1000, one digit more than the buffer holds: the buffer becomes "100" and the final
  // '0' is handed back for the caller to append.
  EXPECT_EQ(round_up_str("999", &extra), "100");
  EXPECT_EQ(extra, "0");
  EXPECT_EQ(round_up_str("9", &extra), "1");
  EXPECT_EQ(extra, "0");
  // With no digits to increment, the carry itself is the result, so the returned character is '1'
  // and not '0'.
  EXPECT_EQ(round_up_str("", &extra), "");
  EXPECT_EQ(extra, "1");
}

TEST(Flt2Dec, CachedPowersAndIndexFormula) {
  namespace t = ktl::num::tables;
  for (int i = 0; i < 81; ++i) {
    const auto& c = t::CACHED_POW10[i];
    // Entries are eight decades apart, running from 10^-308 to 10^332.
    EXPECT_EQ(c.k, -308 + 8 * i);
    // The top bit must be set, meaning that f is normalised and carries a full 64 bits of
    // precision.
    EXPECT_TRUE(c.f >> 63) << i;
    // f * 2^e approximates 10^k within half a unit of f.
    long double approx = std::ldexp(static_cast<long double>(c.f), c.e);
    // Half a unit of a 64-bit f is at most 2^-64 of its value, about 5.4e-20, so 1e-18 leaves room
    // for error in pow. The check relies on a long double wider than double: 53 bits would already
    // lose about 1e-16, and 10^332 would overflow.
    long double rel = approx / std::pow(10.0L, c.k) - 1;
    EXPECT_LT(std::fabs(rel), 1e-18L) << i;
  }
  EXPECT_EQ(t::CACHED_POW10[0].e, -1087);
  EXPECT_EQ(t::CACHED_POW10[80].e, 1039);
  // 10^0 is exact: 0x8000000000000000 * 2^-63.
  EXPECT_EQ(t::CACHED_POW10[308 / 8 + 1].k, 4);
  // For every binary exponent an f64, f32 or f16 can normalise to, the chosen
  // power lands the product in [alpha, gamma].
  for (int e = -1137; e <= 960; ++e) {
    // Multiplying two 64-bit mantissas and keeping the high half gives the exponent e + c.e + 64.
    // Solving ALPHA <= e + c.e + 64 <= GAMMA for c.e gives these two bounds.
    int16_t alpha = static_cast<int16_t>(grisu::ALPHA - e - 64);
    int16_t gamma = static_cast<int16_t>(grisu::GAMMA - e - 64);
    int16_t k;
    ktl::num::diy_float::Fp c = grisu::cached_power(alpha, gamma, &k);
    EXPECT_GE(c.e, alpha) << e;
    EXPECT_LE(c.e, gamma) << e;
  }
}

TEST(Flt2Dec, ScalingEstimateIsNeverTooLarge) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 20000; ++i) {
    // Clearing the sign bit leaves random exponent and mantissa bits. Zeros, infinities and NaNs
    // are skipped because the finite part is only meaningful for the Finite kind.
    double v = from_bits64(rng() & 0x7FFF'FFFF'FFFF'FFFF);
    if (!std::isfinite(v) || v == 0) continue;
    auto d = fd::decode(v).finite;
    // The estimate is taken for the upper end of the rounding interval, not for v itself. For 1.0
    // that end is just above 1, so the true k is 1 and an estimate of 0 or 1 passes.
    int k = dragon::estimate_scaling_factor(d.mant + d.plus, d.exp);
    // The true k has 10^(k-1) <= upper < 10^k; the estimate is k or k - 1.
    long double upper = std::ldexp(static_cast<long double>(d.mant + d.plus), d.exp);
    int true_k = static_cast<int>(std::floor(std::log10(upper))) + 1;
    EXPECT_TRUE(k == true_k || k == true_k - 1) << v;
  }
}

TEST(Flt2Dec, Layouts) {
  ktl::fmt::Part parts[6];
  // Joins the first n parts, each rendered into its own 80-byte buffer. The layout call in the
  // argument fills parts before this body reads them, and the next call overwrites them.
  auto text = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      uint8_t b[80] = {};
      size_t len = parts[i].write_into(b);
      s.append(reinterpret_cast<char*>(b), len);
    }
    return s;
  };
  const uint8_t* d = reinterpret_cast<const uint8_t*>("125");
  // The digits stand for 0.125 * 10^exp, so exp -2 gives 0.00125. The number after exp is the
  // least count of fractional digits, and 0 asks for no padding.
  EXPECT_EQ(text(fd::digits_to_dec_str(d, 3, -2, 0, parts)), "0.00125");
  EXPECT_EQ(text(fd::digits_to_dec_str(d, 3, 0, 6, parts)), "0.125000");
  EXPECT_EQ(text(fd::digits_to_dec_str(d, 3, 1, 0, parts)), "1.25");
  EXPECT_EQ(text(fd::digits_to_dec_str(d, 3, 1, 4, parts)), "1.2500");
  EXPECT_EQ(text(fd::digits_to_dec_str(d, 3, 3, 0, parts)), "125");
  // When exp exceeds the digit count, zeros fill the integer part: three digits with exp 5 need
  // two of them.
  EXPECT_EQ(text(fd::digits_to_dec_str(d, 3, 5, 0, parts)), "12500");
  EXPECT_EQ(text(fd::digits_to_dec_str(d, 3, 5, 2, parts)), "12500.00");
  EXPECT_EQ(text(fd::digits_to_exp_str(d, 3, 1, 0, false, parts)), "1.25e0");
  // The printed exponent is exp - 1, because one digit stands before the point: -3 becomes -4.
  // Here the minimum counts significant digits in total, so 5 pads 1.25 to 1.2500, and the flag
  // selects the capital E.
  EXPECT_EQ(text(fd::digits_to_exp_str(d, 3, -3, 5, true, parts)), "1.2500E-4");
  EXPECT_EQ(text(fd::digits_to_exp_str(d, 1, 11, 0, false, parts)), "1e10");
  EXPECT_EQ(text(fd::digits_to_exp_str(d, 1, 11, 2, false, parts)), "1.0e10");
}

// Grisu either declines or gives exactly Dragon's digits; counts declines.
TEST(Flt2Dec, GrisuAgreesWithDragon) {
  std::mt19937_64 rng(4);
  int shortest_declined = 0, exact_declined = 0, total = 0, exact_total = 0;
  uint8_t g[1024], dr[1024];
  for (int i = 0; i < N_RANDOM; ++i) {
    double v = from_bits64(rng() & 0x7FFF'FFFF'FFFF'FFFF);
    if (!std::isfinite(v) || v == 0) continue;
    ++total;
    auto d = fd::decode(v).finite;
    fd::Digits a, b;
    // Seventeen digits are enough to identify any f64. The result in a is read only when Grisu
    // accepts.
    if (grisu::format_shortest_opt(d, g, 17, &a)) {
      b = dragon::format_shortest(d, dr, 17);
      ASSERT_EQ(std::string(reinterpret_cast<char*>(g), a.len),
                std::string(reinterpret_cast<char*>(dr), b.len)) << v;
      ASSERT_EQ(a.exp, b.exp) << v;
    } else {
      ++shortest_declined;
    }
    // Exact: a number of significant digits, or a fixed limit (which may
    // ask for more digits than 64 bits carry, where Grisu must decline).
    size_t n = 1 + rng() % 17;
    // Limits run from -20 to 19, so some lie above the leading digit of v and others far below it.
    int16_t limit = static_cast<int16_t>(static_cast<int>(rng() % 40) - 20);
    bool fixed = rng() & 1;
    exact_total += !fixed;
    // The two modes stop for different reasons. Fixed mode gets a buffer long enough for the whole
    // expansion, so the limit ends it; digit-count mode passes INT16_MIN as the limit, so the
    // length n ends it.
    size_t len = fixed ? fd::estimate_max_buf_len(d.exp) : n;
    int16_t lim = fixed ? limit : INT16_MIN;
    if (grisu::format_exact_opt(d, g, len, lim, &a)) {
      b = dragon::format_exact(d, dr, len, lim);
      ASSERT_EQ(std::string(reinterpret_cast<char*>(g), a.len),
                std::string(reinterpret_cast<char*>(dr), b.len)) << v << " n=" << len << " limit=" << lim;
      ASSERT_EQ(a.exp, b.exp) << v;
    } else if (!fixed) {
      // Fixed-limit declines are left out, since there they can be unavoidable; only digit-count
      // requests are held to the 2% bound below.
      ++exact_declined;
    }
  }
  // Grisu handles almost everything.
  EXPECT_LT(shortest_declined, total / 100);
  EXPECT_LT(exact_declined, exact_total / 50);
  std::printf("grisu declined: shortest %d of %d, exact (1..17 digits) %d of %d\n",
              shortest_declined, total, exact_declined, exact_total);
}

TEST(Flt2Dec, ExactFixedEdges) {
  uint8_t buf[1024];
  // 0.0006 with limit -3 rounds up to a single digit at 10^-3.
  auto d = fd::decode(0.0006).finite;
  fd::Digits r = fd::format_exact(d, buf, sizeof buf, -3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.len), "1");
  // A lone digit 1 with exp -2 reads as 0.1 * 10^-2, which is 0.001.
  EXPECT_EQ(r.exp, -2);
  // 0.0004 rounds to nothing above the limit.
  r = fd::format_exact(fd::decode(0.0004).finite, buf, sizeof buf, -3);
  // An exp no greater than the limit says that no digit survives at or above the limit's position.
  EXPECT_LE(r.exp, -3);
  // 9.5 to the units: carries into a new digit.
  r = fd::format_exact(fd::decode(9.5).finite, buf, sizeof buf, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.len), "10");
  EXPECT_EQ(r.exp, 2);
  // Dragon directly on the same ties.
  r = dragon::format_exact(fd::decode(0.125).finite, buf, sizeof buf, -2);
  // 0.125 and 0.375 are exact in binary, so both are true ties at two decimals. They go to 12 and
  // 38, the even neighbour each time, and 0.5 to the units likewise goes to zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.len), "12");
  r = dragon::format_exact(fd::decode(0.375).finite, buf, sizeof buf, -2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.len), "38");
  r = dragon::format_exact(fd::decode(0.5).finite, buf, sizeof buf, 0);
  EXPECT_LE(r.exp, 0);
  // Shortest through Dragon of the extremes.
  r = dragon::format_shortest(fd::decode(5e-324).finite, buf, 17);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.len), "5");
  // 5e-324 written as 0.5 * 10^-323 gives this exponent; the largest double gets 309 in the same
  // way.
  EXPECT_EQ(r.exp, -323);
  r = dragon::format_shortest(fd::decode(1.7976931348623157e308).finite, buf, 17);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.len), "17976931348623157");
  EXPECT_EQ(r.exp, 309);
}
