// Float formatting: the documented samples, then differential checks over
// random bit patterns against std::to_chars, strtod/strtof and glibc printf.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>

#include "ktl/foundation/num/dec2flt/dec2flt.hpp"
#include "ktl/foundation/num/float_fmt.hpp"
#include "ktl/foundation/num/from_str.hpp"
#include "ktl/heap/fmt/format.hpp"
#include "tests/foundation/float_bits.hpp"

namespace {

using float_bits::bits_of;
using float_bits::from_bits32;
using float_bits::from_bits64;
using float_bits::N_RANDOM;

// The std::type_identity_t wrapper keeps the format string out of template deduction, so A comes
// from the values alone and the literal is then converted to a FormatString for exactly those
// types. Without it a plain string literal could not be matched against the parameter. The result
// is copied by length into a std::string so that gtest can compare and print it.
template <class... A>
std::string F(ktl::fmt::FormatString<std::type_identity_t<A>...> fs, const A&... a) {
  ktl::String s = ktl::format(fs, a...);
  return std::string(reinterpret_cast<const char*>(s.as_ptr()), s.len());
}

// Runs snprintf twice: the first call, with no buffer, returns the length, and the second fills a
// string of that size. The extra byte in s.size() + 1 lets snprintf put its terminator on the
// string's own one. The format must take an int precision followed by a double, as "%.*f" and
// "%.*e" do.
std::string printf_str(const char* fmt, int prec, double v) {
  int n = std::snprintf(nullptr, 0, fmt, prec, v);
  std::string s(static_cast<size_t>(n), '\0');
  std::snprintf(s.data(), s.size() + 1, fmt, prec, v);
  return s;
}

// glibc's "%.*e" prints "1.50e+03"; our exponent form has no '+' and no
// leading zeros in the exponent: "1.50e3".
std::string c_exp_to_ours(const std::string& c) {
  size_t e = c.find('e');
  std::string mant = c.substr(0, e);
  // atoi accepts the sign and the leading zeros, so "+03" becomes 3 and "-07" becomes -7, and
  // to_string then writes the short form. The text must contain an 'e', which holds for the finite
  // values the callers pass.
  int x = std::atoi(c.c_str() + e + 1);
  return mant + "e" + std::to_string(x);
}

// Significant digits and decimal exponent of a std::to_chars scientific
// output ("d.ddde+XX"): value = 0.digits * 10^k.
void sci_digits(const std::string& s, std::string* digits, int* k) {
  size_t e = s.find('e');
  std::string m = s.substr(0, e);
  digits->clear();
  for (char c : m)
    if (c >= '0' && c <= '9') digits->push_back(c);
  *k = std::atoi(s.c_str() + e + 1) + 1;
}

// Whether `ours` and `ref` (digit strings of equal length) are the two
// candidates around a value exactly halfway between them, `ours` being the
// upper one: the digit generator rounds such ties up, std::to_chars to even.
bool is_tie_rounded_up(double v, const std::string& ours, const std::string& ref) {
  if (ours.size() != ref.size()) return false;
  // No finite f64 needs more than 767 significant digits, so 800 fraction digits print the exact
  // value and not a rounded one. Once the trailing zeros are gone, the digits can be compared as
  // text.
  std::string exact = printf_str("%.*e", 800, std::fabs(v)), ed;
  for (char c : exact.substr(0, exact.find('e')))
    if (c >= '0' && c <= '9') ed.push_back(c);
  while (!ed.empty() && ed.back() == '0') ed.pop_back();
  // The value lies halfway only if its exact digits are those of ref followed by a single 5. With
  // ref "12" and exact digits "125", the one accepted answer for ours is "13".
  if (ed != ref + "5") return false;
  std::string up = ref;
  // Adds one to the last digit in decimal text. A 9 turns into 0 and carries to the left, so "129"
  // becomes "130"; any other digit ends the loop.
  for (size_t i = up.size(); i-- > 0;) {
    if (up[i] != '9') {
      ++up[i];
      break;
    }
    up[i] = '0';
  }
  return up == ours;
}

}  // namespace

TEST(FloatFmt, DisplaySamples) {
  // Display never switches to an exponent, however large or small the value: 1e21 is written with
  // all its zeros, and 5e-324 puts 323 zeros between the point and its digit. Negative zero keeps
  // its sign.
  struct Case {
    double v;
    const char* text;
  } cases[] = {{1.0, "1"},
               {0.1, "0.1"},
               {1e21, "1000000000000000000000"},
               {1e-7, "0.0000001"},
               {-0.0, "-0"},
               {-INFINITY, "-inf"},
               {NAN, "NaN"},
               {123.456, "123.456"},
               {5e-324, "0.000000000000000000000000000000000000000000000000000000000000000000000000000000"
                        "000000000000000000000000000000000000000000000000000000000000000000000000000000"
                        "000000000000000000000000000000000000000000000000000000000000000000000000000000"
                        "000000000000000000000000000000000000000000000000000000000000000000000000000000"
                        "000000000005"}};
  for (const Case& c : cases) EXPECT_EQ(F("{}", c.v), c.text) << c.text;
  EXPECT_EQ(F("{:+}", 0.0), "+0");
  // NaN is printed without a sign, both under the plus flag and when its sign bit is set. Infinity
  // does take the sign.
  EXPECT_EQ(F("{:+}", NAN), "NaN");
  EXPECT_EQ(F("{:+}", -NAN), "NaN");
  EXPECT_EQ(F("{}", -NAN), "NaN");
  EXPECT_EQ(F("{:+}", 1.5), "+1.5");
  EXPECT_EQ(F("{:+}", INFINITY), "+inf");
}

TEST(FloatFmt, DebugSamplesAndNotationSwitch) {
  // Debug uses plain notation for zero and for magnitudes from 1e-4 up to but not including 1e16,
  // and an exponent outside that range. Only the plain form adds ".0" to whole numbers.
  // 9999999999999998.0 is the last f64 below 1e16, as neighbours are 2 apart there.
  struct Case {
    double v;
    const char* text;
  } cases[] = {{1.0, "1.0"},       {1e16, "1e16"},       {1e15, "1000000000000000.0"},
               {1e-4, "0.0001"},   {1e-5, "1e-5"},       {0.0, "0.0"},
               {-0.0, "-0.0"},     {1.5e300, "1.5e300"}, {9999999999999998.0, "9999999999999998.0"},
               {-1e16, "-1e16"},   {INFINITY, "inf"},    {NAN, "NaN"},
               {0.30000000000000004, "0.30000000000000004"},
               {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"}};
  for (const Case& c : cases) EXPECT_EQ(F("{:?}", c.v), c.text) << c.text;
  // Just below 1e-4 switches; the f64 nearest 1e-4 does not.
  EXPECT_EQ(F("{:?}", std::nextafter(1e-4, 0.0)), "9.999999999999999e-5");
  // f32 compares against its own nearest 1e-4 and 1e16.
  EXPECT_EQ(F("{:?}", 1e-4f), "0.0001");
  EXPECT_EQ(F("{:?}", 1e16f), "1e16");
  EXPECT_EQ(F("{:?}", 0.1f), "0.1");
  EXPECT_EQ(F("{:?}", 16777216.0f), "16777216.0");
  // With a precision Debug is Display.
  EXPECT_EQ(F("{:.3?}", 1e16), "10000000000000000.000");
}

TEST(FloatFmt, PrecisionSamples) {
  // Rounding works on the exact binary value, and true ties go to the even digit: 0.125 gives 0.12
  // and 0.375 gives 0.38. The same rule turns 0.5 into 0 and both 1.5 and 2.5 into 2.
  EXPECT_EQ(F("{:.2}", 0.125), "0.12");
  EXPECT_EQ(F("{:.2}", 0.375), "0.38");
  EXPECT_EQ(F("{:.0}", 0.5), "0");
  EXPECT_EQ(F("{:.0}", 1.5), "2");
  EXPECT_EQ(F("{:.0}", 2.5), "2");
  EXPECT_EQ(F("{:.3}", 1e-10), "0.000");
  // The sign comes from the value and not from the rounded digits, so a negative number that
  // rounds to zero still shows its minus.
  EXPECT_EQ(F("{:.3}", -1e-10), "-0.000");
  EXPECT_EQ(F("{:.1}", 0.05), "0.1");  // 0.05 is slightly above the tie
  EXPECT_EQ(F("{:.0}", 0.6), "1");
  // The carry out of the top digit makes the number longer: 9.5 is a tie between 9 and 10, and the
  // even 10 has one digit more.
  EXPECT_EQ(F("{:.0}", 9.5), "10");
  EXPECT_EQ(F("{:.3}", 0.0), "0.000");
  EXPECT_EQ(F("{:.3}", -0.0), "-0.000");
  EXPECT_EQ(F("{:.2}", INFINITY), "inf");
  EXPECT_EQ(F("{:.2}", NAN), "NaN");
  EXPECT_EQ(F("{:.1}", 1e21), "1000000000000000000000.0");
  // A precision beyond the shortest form brings out the digits of the stored double, not zeros
  // appended to "0.1".
  EXPECT_EQ(F("{:.20}", 0.1), "0.10000000000000000555");
  EXPECT_EQ(F("{:.5}", 1.0f), "1.00000");
}

TEST(FloatFmt, ExpSamples) {
  EXPECT_EQ(F("{:e}", 1234.5), "1.2345e3");
  EXPECT_EQ(F("{:.2e}", 1234.5), "1.23e3");
  EXPECT_EQ(F("{:e}", 0.0), "0e0");
  EXPECT_EQ(F("{:.2e}", 0.0), "0.00e0");
  EXPECT_EQ(F("{:.0e}", 0.0), "0e0");
  EXPECT_EQ(F("{:e}", 1e-7), "1e-7");
  EXPECT_EQ(F("{:E}", 1e-7), "1E-7");
  EXPECT_EQ(F("{:E}", 1234.5), "1.2345E3");
  EXPECT_EQ(F("{:.2E}", 0.0), "0.00E0");
  EXPECT_EQ(F("{:e}", -INFINITY), "-inf");
  EXPECT_EQ(F("{:e}", NAN), "NaN");
  EXPECT_EQ(F("{:.0e}", 2.5), "2e0");
  EXPECT_EQ(F("{:.0e}", 3.5), "4e0");
  // Rounding 9.96 to two significant digits gives 10, so the mantissa must go back to 1.0 and the
  // exponent must rise by one.
  EXPECT_EQ(F("{:.1e}", 9.96), "1.0e1");
  EXPECT_EQ(F("{:.3e}", 1.0), "1.000e0");
  EXPECT_EQ(F("{:+e}", 1.0), "+1e0");
  EXPECT_EQ(F("{:e}", 5e-324), "5e-324");
  // The smallest subnormal is about 4.94e-324. One digit is enough to identify it, hence "5e-324"
  // above, but a given precision asks for the real digits.
  EXPECT_EQ(F("{:.2e}", 5e-324), "4.94e-324");
}

TEST(FloatFmt, PaddingGoesThroughFormattedParts) {
  // The zero flag puts its zeros between the sign and the digits, while an explicit fill goes
  // around the whole text, sign included. Infinity and NaN are zero-padded like numbers. In the
  // centred case five stars are left over for "-1.5", and the odd one goes to the right.
  EXPECT_EQ(F("{:07.1}", -1.5), "-0001.5");
  EXPECT_EQ(F("{:05}", INFINITY), "00inf");
  EXPECT_EQ(F("{:05}", -INFINITY), "-0inf");
  EXPECT_EQ(F("{:>8}", 1.5), "     1.5");
  EXPECT_EQ(F("{:<8}", 1.5), "1.5     ");
  EXPECT_EQ(F("{:*^9}", -1.5), "**-1.5***");
  EXPECT_EQ(F("{:8?}", 1.0), "     1.0");
  EXPECT_EQ(F("{:+08.2e}", 1234.5), "+01.23e3");
  EXPECT_EQ(F("{:3}", 1234.5), "1234.5");
  EXPECT_EQ(F("{:06}", NAN), "000NaN");
}

TEST(FloatFmt, LargePrecisions) {
  // 65535 fraction digits, and 65536 significant digits for LowerExp.
  std::string s = F("{:.65535}", 1.0);
  // One digit, the point and 65535 fraction digits make 65537 bytes; the exponent form below adds
  // two more for "e0".
  EXPECT_EQ(s.size(), 65537u);
  EXPECT_EQ(s.substr(0, 4), "1.00");
  std::string e = F("{:.65535e}", 1.0);
  EXPECT_EQ(e.size(), 65537u + 2);
  EXPECT_EQ(e.substr(e.size() - 3), "0e0");
  std::string t = F("{:.40000}", 5e-324);
  EXPECT_EQ(t.size(), 40002u);
  // The check covers "0.", the 323 zeros and the first five real digits of 4.9406...e-324.
  EXPECT_EQ(t.substr(0, 2 + 323 + 5), "0." + std::string(323, '0') + "49406");
}

TEST(FloatFmt, F32AndF16Samples) {
  EXPECT_EQ(F("{}", 0.3f), "0.3");
  EXPECT_EQ(F("{}", 1e-45f), "0.000000000000000000000000000000000000000000001");
  EXPECT_EQ(F("{:?}", 3.4028235e38f), "3.4028235e38");
  EXPECT_EQ(F("{:e}", 1.1754944e-38f), "1.1754944e-38");
  // These are raw half-precision patterns: one sign bit, five exponent bits and ten fraction bits.
  // The largest finite value, 0x7BFF, is 65504, yet its shortest form is 65500, because its
  // neighbours are 32 apart and three digits already single it out. With a precision the exact
  // 65504.0 appears.
  ktl::f16 one{0x3C00}, max{0x7BFF}, tiny{0x0001}, neg_zero{0x8000}, inf{0x7C00}, nan{0x7E00};
  EXPECT_EQ(F("{}", one), "1");
  EXPECT_EQ(F("{:?}", one), "1.0");
  EXPECT_EQ(F("{}", max), "65500");
  EXPECT_EQ(F("{:?}", max), "65500.0");
  EXPECT_EQ(F("{:.1}", max), "65504.0");
  EXPECT_EQ(F("{:?}", tiny), "6e-8");
  EXPECT_EQ(F("{:e}", tiny), "6e-8");
  EXPECT_EQ(F("{:.3e}", tiny), "5.960e-8");
  EXPECT_EQ(F("{}", neg_zero), "-0");
  EXPECT_EQ(F("{:?}", inf), "inf");
  EXPECT_EQ(F("{:+?}", nan), "NaN");
  EXPECT_EQ(F("{:?}", ktl::f16{0x068E}), "0.0001");  // the f16 nearest 1e-4
  EXPECT_EQ(F("{:?}", ktl::f16{0x068D}), "9.996e-5");
  EXPECT_EQ(F("{:?}", ktl::f16{0x3555}), "0.3333");  // 0.333251953125
}

// One value of the shortest-form checks: Display, Debug and {:e} read back
// to `b` through ktl's parser and strtod/strtof, and {:e} carries exactly
// std::to_chars's shortest digits, or the upper of two tied candidates
// (counted in `ties`).
template <class T, class Bits>
void check_shortest(T v, Bits b, int* ties) {
  std::string disp = F("{}", v), dbg = F("{:?}", v), lexp = F("{:e}", v);
  for (const std::string& s : {disp, dbg, lexp}) {
    T back;
    // A float must be read with strtof. Going through strtod and narrowing afterwards would round
    // twice and could land on a neighbouring float.
    if constexpr (std::is_same_v<T, float>) back = std::strtof(s.c_str(), nullptr);
    else back = std::strtod(s.c_str(), nullptr);
    // Comparing bits and not values also catches a lost minus on zero, since -0.0 == 0.0 is true.
    ASSERT_EQ(bits_of(back), b) << s;
    auto k = ktl::num::from_str<T>(ktl::str::from_utf8_unchecked(s));
    ASSERT_TRUE(k.is_ok()) << s;
    ASSERT_EQ(bits_of(k.unwrap()), b) << s;
  }
  if (v == 0) return;
  char buf[64];
  // Without a precision argument to_chars gives the shortest digits that identify v in its own
  // type, so the float overload is judged by float spacing.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string ref(buf, r.ptr), digits;
  int k10;
  sci_digits(ref, &digits, &k10);
  std::string od;
  size_t e = lexp.find('e');
  for (size_t j = 0; j < e; ++j)
    if (lexp[j] >= '0' && lexp[j] <= '9') od.push_back(lexp[j]);
  if (od != digits) {
    // A tie returns before the exponents are compared. The read-back of lexp above has already
    // shown that its digits and exponent together give v.
    ASSERT_TRUE(is_tie_rounded_up(v, od, digits)) << ref << " vs " << lexp;
    ++*ties;
    return;
  }
  ASSERT_EQ(std::atoi(lexp.c_str() + e + 1) + 1, k10) << ref << " vs " << lexp;
}

// Shortest output of random f64 bit patterns.
TEST(FloatFmt, ShortestF64MatchesToCharsAndRoundTrips) {
  std::mt19937_64 rng(12345);
  int ties = 0;
  for (int i = 0; i < N_RANDOM; ++i) {
    uint64_t b = rng();
    if (i % 16 == 0) b &= 0x800F'FFFF'FFFF'FFFF;  // subnormals
    // Keeps the sign, the exponent and at most eight low fraction bits, so the value sits at or
    // just above a power of two. At the power itself the gap below is usually half the gap above,
    // which makes the rounding interval lopsided.
    if (i % 16 == 1) b &= 0xFFF0'0000'0000'0000 | (rng() & 0xFF);  // near powers of two
    double v = from_bits64(b);
    // Infinity has no digits or exponent to compare, and a NaN's payload bits cannot come back
    // from the text "NaN".
    if (std::isnan(v) || std::isinf(v)) continue;
    // An ASSERT inside check_shortest leaves only that function, so this wrapper is what stops the
    // loop at the first failing value.
    ASSERT_NO_FATAL_FAILURE(check_shortest(v, b, &ties));
  }
  // Exact ties are rare among random values.
  EXPECT_LT(ties, N_RANDOM / 100);
  std::printf("f64 exact ties rounded up (std::to_chars: to even): %d\n", ties);
}

TEST(FloatFmt, ShortestF32MatchesToCharsAndRoundTrips) {
  std::mt19937 rng(777);
  int ties = 0;
  for (int i = 0; i < N_RANDOM; ++i) {
    uint32_t b = rng();
    // Clears the eight exponent bits and keeps the sign, giving a subnormal or a zero.
    if (i % 16 == 0) b &= 0x807F'FFFF;
    float v = from_bits32(b);
    if (std::isnan(v) || std::isinf(v)) continue;
    ASSERT_NO_FATAL_FAILURE(check_shortest(v, b, &ties));
  }
  EXPECT_LT(ties, N_RANDOM / 100);
  std::printf("f32 exact ties rounded up (std::to_chars: to even): %d\n", ties);
}

// Every f16: the shortest forms read back, and one digit fewer (correctly
// rounded) never does.
TEST(FloatFmt, ShortestF16AllValues) {
  for (uint32_t b = 0; b < 0x10000; ++b) {
    ktl::f16 v{static_cast<uint16_t>(b)};
    if ((b & 0x7C00) == 0x7C00) continue;
    std::string disp = F("{}", v), lexp = F("{:e}", v), dbg = F("{:?}", v);
    for (const std::string& s : {disp, dbg, lexp}) {
      auto k = ktl::num::from_str<ktl::f16>(ktl::str::from_utf8_unchecked(s));
      ASSERT_TRUE(k.is_ok()) << s;
      ASSERT_EQ(k.unwrap().bits, b) << s;
    }
    if ((b & 0x7FFF) == 0) continue;
    size_t e = lexp.find('e');
    size_t ndig = 0;
    for (size_t j = 0; j < e; ++j) ndig += lexp[j] >= '0' && lexp[j] <= '9';
    if (ndig > 1) {
      double x = ktl::num::dec2flt::f16_to_f64(v);
      // The precision counts digits after the point, so ndig - 2 leaves ndig - 1 significant
      // digits: for 0.3333 it is 2, which gives "3.33e-01". One-digit values cannot be shortened
      // and are skipped.
      std::string shorter = printf_str("%.*e", static_cast<int>(ndig) - 2, x);
      auto k = ktl::num::from_str<ktl::f16>(ktl::str::from_utf8_unchecked(shorter));
      ASSERT_NE(k.unwrap().bits, b) << lexp << " could be " << shorter;
    }
  }
}

// Exact forms against glibc printf, which prints exact decimal expansions
// rounded half to even.
TEST(FloatFmt, ExactF64MatchesPrintf) {
  std::mt19937_64 rng(99);
  const int n = N_RANDOM / 2;
  for (int i = 0; i < n; ++i) {
    uint64_t b = rng();
    if (i % 8 == 0) b &= 0x800F'FFFF'FFFF'FFFF;            // tiny subnormals
    // Replaces the exponent field so that the magnitude runs from 1 to just under 2^60; the next
    // line covers 2^-39 to just under 2. Purely random exponents would seldom fall in these
    // ranges, where both integer and fraction digits matter.
    if (i % 8 == 1) b = (b & 0x800F'FFFF'FFFF'FFFF) | (uint64_t(1023 + rng() % 60) << 52);
    if (i % 8 == 2) b = (b & 0x800F'FFFF'FFFF'FFFF) | (uint64_t(1023 - rng() % 40) << 52);
    double v = from_bits64(b);
    if (std::isnan(v) || std::isinf(v)) continue;
    int p = static_cast<int>(rng() % 40);
    if (i % 32 == 3) p = 300 + static_cast<int>(rng() % 800);  // beyond every digit
    // The "1$" takes the precision from argument 1, so one literal serves all values of p.
    std::string fixed = F("{:.1$}", v, static_cast<size_t>(p));
    ASSERT_EQ(fixed, printf_str("%.*f", p, v)) << std::hexfloat << v << " p=" << p;
    std::string ex = F("{:.1$e}", v, static_cast<size_t>(p));
    ASSERT_EQ(ex, c_exp_to_ours(printf_str("%.*e", p, v))) << std::hexfloat << v << " p=" << p;
  }
}

TEST(FloatFmt, ExactF32AndF16MatchPrintf) {
  std::mt19937 rng(5);
  for (int i = 0; i < N_RANDOM / 4; ++i) {
    uint32_t b = rng();
    if (i % 8 == 0) b &= 0x807F'FFFF;
    float v = from_bits32(b);
    if (std::isnan(v) || std::isinf(v)) continue;
    int p = static_cast<int>(rng() % 60);
    // Passing v to printf_str widens it to double without loss, so printf prints the exact decimal
    // expansion of the float.
    ASSERT_EQ(F("{:.1$}", v, static_cast<size_t>(p)), printf_str("%.*f", p, v));
    ASSERT_EQ(F("{:.1$e}", v, static_cast<size_t>(p)), c_exp_to_ours(printf_str("%.*e", p, v)));
  }
  // The step of 7 still visits every exponent and both signs. As p is derived from b, a failing
  // pattern also tells the precision.
  for (uint32_t b = 0; b < 0x10000; b += 7) {
    ktl::f16 v{static_cast<uint16_t>(b)};
    if ((b & 0x7C00) == 0x7C00) continue;
    double x = ktl::num::dec2flt::f16_to_f64(v);
    int p = static_cast<int>(b % 30);
    ASSERT_EQ(F("{:.1$}", v, static_cast<size_t>(p)), printf_str("%.*f", p, x)) << b;
    ASSERT_EQ(F("{:.1$e}", v, static_cast<size_t>(p)), c_exp_to_ours(printf_str("%.*e", p, x)))
        << b;
  }
}
