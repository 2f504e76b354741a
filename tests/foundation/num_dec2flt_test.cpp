// Float parsing: syntax, special values and samples, then random decimal
// texts (short, long, halfway, subnormal, range edges, 800 digits) compared
// bit for bit with strtod/strtof; f16 against an exact midpoint reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "ktl/foundation/num/dec2flt/decimal_seq.hpp"
#include "ktl/foundation/num/dec2flt/dec2flt.hpp"
#include "ktl/foundation/num/dec2flt/lemire.hpp"
#include "ktl/foundation/num/dec2flt/parse.hpp"
#include "ktl/foundation/num/from_str.hpp"
#include "ktl/foundation/num/tables.hpp"
#include "ktl/heap/fmt/format.hpp"
#include "tests/foundation/float_bits.hpp"

namespace {

using float_bits::bits_of;
using float_bits::from_bits64;
using float_bits::N_RANDOM;

using ktl::num::FloatErrorKind;

template <class F>
ktl::Result<F, ktl::num::ParseFloatError> parse(const std::string& s) {
  return ktl::num::from_str<F>(ktl::str::from_utf8_unchecked(s));
}

std::string fmt_ld(int prec, long double v) {
  // Must hold the 900 decimals that exact asks for, plus sign, leading digit, point and exponent.
  char buf[1200];
  std::snprintf(buf, sizeof buf, "%.*Le", prec, v);
  return buf;
}

// The exact decimal of a long double, trailing zeros of the mantissa removed.
std::string exact(long double v) {
  // 900 decimals are more than a midpoint between doubles needs: 2^-1075, half the smallest
  // subnormal, has 752 significant digits. With fewer, the text would be rounded and no longer a
  // tie.
  std::string s = fmt_ld(900, v);
  size_t e = s.find('e');
  std::string m = s.substr(0, e), x = s.substr(e);
  while (m.back() == '0') m.pop_back();
  // The loop above stops at the point when only zeros followed it, so "1.000e+00" ends as "1e+00".
  if (m.back() == '.') m.pop_back();
  return m + x;
}

// Inserts `tail` at the end of the mantissa of a text "d.ddd...e±x".
std::string append_digits(const std::string& s, const std::string& tail) {
  size_t e = s.find('e');
  std::string m = s.substr(0, e);
  // Without a point the tail would scale the value: "1" with "01" has to become "1.01", not "101".
  if (m.find('.') == std::string::npos) m += ".";
  return m + tail + s.substr(e);
}

// Comparing bits rather than values tells -0 from 0 and shows an error of a single unit in the
// last place.
void check_f64(const std::string& s) {
  double ref = std::strtod(s.c_str(), nullptr);
  auto r = parse<double>(s);
  ASSERT_TRUE(r.is_ok()) << s;
  ASSERT_EQ(bits_of(r.unwrap()), bits_of(ref)) << s;
}
void check_f32(const std::string& s) {
  // The reference is strtof, not a narrowed strtod, because rounding first to double and then to
  // float can give a different result near a tie.
  float ref = std::strtof(s.c_str(), nullptr);
  auto r = parse<float>(s);
  ASSERT_TRUE(r.is_ok()) << s;
  ASSERT_EQ(bits_of(r.unwrap()), bits_of(ref)) << s;
}

}  // namespace

TEST(Dec2Flt, SyntaxAndErrors) {
  // strtod would accept several of these, such as " 1" and "0x10", or stop quietly after a valid
  // prefix, so they are checked here by error kind and not through check_f64.
  const char* invalid[] = {".",      "e5",  "1e",   "1e+",   "+",    "-",   "infinit", "nana",
                           "1.2.3", "1e5x", " 1",  "1 ",    "0x10", "--1", "+-1",     "1e-",
                           "inf ",  "in",   "nan1", "1,5",  "e",    "..5", "5..",     "1ee5"};
  for (const char* t : invalid) {
    auto r = parse<double>(t);
    ASSERT_TRUE(r.is_err()) << t;
    EXPECT_EQ(r.unwrap_err().kind(), FloatErrorKind::Invalid) << t;
  }
  EXPECT_EQ(parse<double>("").unwrap_err().kind(), FloatErrorKind::Empty);
  EXPECT_EQ(parse<float>("").unwrap_err().kind(), FloatErrorKind::Empty);
  ktl::String a = ktl::format("{}|{:?}", parse<double>("").unwrap_err(), parse<double>("").unwrap_err());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.as_ptr()), a.len()),
            "cannot parse float from empty string|ParseFloatError { kind: Empty }");
  // The message has 21 characters, so width 23 puts two spaces in front: padding applies to error
  // texts too.
  ktl::String b = ktl::format("{:>23}|{:?}", parse<double>("x").unwrap_err(), parse<double>("x").unwrap_err());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.as_ptr()), b.len()),
            "  invalid float literal|ParseFloatError { kind: Invalid }");
}

TEST(Dec2Flt, SpecialValuesAndSamples) {
  EXPECT_TRUE(std::isinf(parse<double>("iNf").unwrap()));
  EXPECT_TRUE(std::isinf(parse<double>("INFINITY").unwrap()));
  EXPECT_TRUE(std::isinf(parse<double>("+Infinity").unwrap()));
  EXPECT_TRUE(std::signbit(parse<double>("-inf").unwrap()));
  EXPECT_TRUE(std::isnan(parse<double>("nan").unwrap()));
  EXPECT_TRUE(std::isnan(parse<double>("NaN").unwrap()));
  EXPECT_TRUE(std::signbit(parse<double>("-nan").unwrap()));
  EXPECT_FALSE(std::signbit(parse<double>("nan").unwrap()));
  EXPECT_TRUE(std::signbit(parse<float>("-NAN").unwrap()));
  EXPECT_EQ(parse<ktl::f16>("-inf").unwrap().bits, 0xFC00);
  // The mask looks at the sign and exponent bits only and leaves the NaN's mantissa bits open.
  EXPECT_EQ(parse<ktl::f16>("-nan").unwrap().bits & 0xFC00, 0xFC00);
  EXPECT_EQ(parse<double>("1e308").unwrap(), 1e308);
  EXPECT_TRUE(std::isinf(parse<double>("1e309").unwrap()));
  EXPECT_EQ(bits_of(parse<double>("1e-400").unwrap()), 0u);
  EXPECT_EQ(bits_of(parse<double>("-0").unwrap()), 0x8000'0000'0000'0000u);
  // A negative value that underflows keeps its sign and becomes -0.
  EXPECT_EQ(bits_of(parse<double>("-1e-400").unwrap()), 0x8000'0000'0000'0000u);
  EXPECT_EQ(parse<double>(".5").unwrap(), 0.5);
  EXPECT_EQ(parse<double>("5.").unwrap(), 5.0);
  EXPECT_EQ(parse<double>("+7").unwrap(), 7.0);
  EXPECT_EQ(bits_of(parse<double>("0.1").unwrap()), 0x3FB9'9999'9999'999Au);
  // This decimal rounds to the largest subnormal, one step below the smallest normal number.
  EXPECT_EQ(bits_of(parse<double>("2.2250738585072011e-308").unwrap()), 0x000F'FFFF'FFFF'FFFFu);
  // 2^53 + 1 lies halfway between 2^53 and 2^53 + 2 and goes down to the even mantissa; 2^53 + 3
  // on the next line is also a tie and goes up.
  EXPECT_EQ(parse<double>("9007199254740993").unwrap(), 9007199254740992.0);
  EXPECT_EQ(parse<double>("9007199254740995").unwrap(), 9007199254740996.0);
  EXPECT_EQ(parse<double>("1e22").unwrap(), 1e22);
  // 123e30 equals 12300000000 * 10^22, and both factors are exact doubles, so a single
  // multiplication rounds correctly.
  EXPECT_EQ(parse<double>("123e30").unwrap(), 123e30);  // disguised fast path
  EXPECT_EQ(parse<double>("1E+2").unwrap(), 100.0);
  // Leading zeros in the exponent must not count towards any limit on its size.
  EXPECT_EQ(parse<double>("1e000000000000000000000000000000002").unwrap(), 100.0);
  EXPECT_EQ(bits_of(parse<double>("1e99999999999").unwrap()), bits_of(static_cast<double>(INFINITY)));
  // A zero mantissa wins over an exponent that would otherwise overflow to infinity.
  EXPECT_EQ(bits_of(parse<double>("0e99999999999").unwrap()), 0u);
  EXPECT_EQ(bits_of(parse<double>("1e-99999999999").unwrap()), 0u);
  EXPECT_EQ(parse<float>("16777217").unwrap(), 16777216.0f);
  EXPECT_EQ(parse<float>("3.4028235e38").unwrap(), 3.4028235e38f);
  EXPECT_TRUE(std::isinf(parse<float>("3.4028236e38").unwrap()));
  EXPECT_EQ(parse<ktl::f16>("65504").unwrap().bits, 0x7BFF);
  EXPECT_EQ(parse<ktl::f16>("65519.99").unwrap().bits, 0x7BFF);
  // 65504 is the largest finite f16 and the next step would be 65536. Their midpoint 65520 is a
  // tie that goes to infinity, while 65519.99 stays finite.
  EXPECT_EQ(parse<ktl::f16>("65520").unwrap().bits, 0x7C00);
  EXPECT_EQ(parse<ktl::f16>("1").unwrap().bits, 0x3C00);
  EXPECT_EQ(parse<ktl::f16>("0.1").unwrap().bits, 0x2E66);
  EXPECT_EQ(parse<ktl::f16>("5.960464477539063e-8").unwrap().bits, 0x0001);
  // This is 2^-25, exactly half of the smallest subnormal 2^-24.
  EXPECT_EQ(parse<ktl::f16>("2.98023223876953125e-8").unwrap().bits, 0x0000);  // tie to even
  EXPECT_EQ(parse<ktl::f16>("2.98023223876953126e-8").unwrap().bits, 0x0001);
  // Between 4096 and 8192 f16 values are 4 apart, so 4110 lies midway between 4108 and 4112.
  EXPECT_EQ(parse<ktl::f16>("4110").unwrap().bits, 0x6C04);  // tie, up to even
  EXPECT_EQ(parse<ktl::f16>("4106").unwrap().bits, 0x6C02);  // tie, down to even
}

TEST(Dec2Flt, EightHundredDigits) {
  // 800 digits of an exact tie between 1 and its successor, then the same
  // with a non-zero digit far beyond the 768 kept digits.
  std::string mid = exact(1.0L + std::ldexp(1.0L, -53));
  ASSERT_EQ(bits_of(parse<double>(mid).unwrap()), bits_of(1.0));
  std::string longer = append_digits(mid, std::string(800, '0'));
  EXPECT_EQ(bits_of(parse<double>(longer).unwrap()), bits_of(1.0));
  std::string above = append_digits(mid, std::string(800, '0') + "1");
  // A parser that dropped the far digit without remembering that it was non-zero would see a tie
  // and return 1.0.
  EXPECT_EQ(bits_of(parse<double>(above).unwrap()), bits_of(1.0) + 1);
  // A subnormal tie: its exact expansion has hundreds of digits.
  long double sub_mid = (static_cast<long double>(from_bits64(0x0000'0000'0000'1235)) +
                         static_cast<long double>(from_bits64(0x0000'0000'0000'1236))) / 2;
  std::string s = exact(sub_mid);
  EXPECT_GT(s.size(), 700u);
  // 0x1236 is the even neighbour, so the tie goes up here, while the tie at 1 above goes down.
  EXPECT_EQ(bits_of(parse<double>(s).unwrap()), 0x1236u);
  EXPECT_EQ(bits_of(parse<double>(append_digits(s, std::string(100, '0') + "1")).unwrap()), 0x1236u);
  // exact leaves no trailing zero, so the last digit is at least 1 and can be lowered without a
  // borrow.
  s[s.find('e') - 1] -= 1;  // just below the tie
  EXPECT_EQ(bits_of(parse<double>(s).unwrap()), 0x1235u);
  std::mt19937_64 rng(8);
  for (int i = 0; i < 200; ++i) {
    std::string t;
    for (int j = 0; j < 800; ++j) t.push_back(static_cast<char>('0' + rng() % 10));
    t.insert(t.begin() + static_cast<long>(rng() % 800), '.');
    // Exponents run from -1100 to -401 and the point sits after 0 to 799 digits, so the values
    // range from underflow through subnormals and normals to overflow.
    t += "e" + std::to_string(static_cast<int>(rng() % 700) - 1100);
    check_f64(t);
    check_f32(t);
  }
}

TEST(Dec2Flt, RandomTextsMatchStrtod) {
  std::mt19937_64 rng(2024);
  auto digits = [&](int n) {
    std::string t;
    for (int j = 0; j < n; ++j) t.push_back(static_cast<char>('0' + rng() % 10));
    return t;
  };
  for (int i = 0; i < N_RANDOM; ++i) {
    std::string s;
    // Whatever type a case aims at, its text is checked as double and as float below, so double
    // edge cases also serve as underflow or overflow inputs for float.
    switch (i % 6) {
      case 0: {  // short, dot anywhere
        // Up to 19 digits always fit in a 64-bit mantissa; the next case starts at 20, where
        // digits have to be dropped.
        std::string d = digits(1 + static_cast<int>(rng() % 19));
        if (rng() & 1) d.insert(d.begin() + static_cast<long>(rng() % (d.size() + 1)), '.');
        if (d == ".") d = "0.";
        s = d + "e" + std::to_string(static_cast<int>(rng() % 660) - 330);
        break;
      }
      case 1: {  // more than 19 digits
        std::string d = digits(20 + static_cast<int>(rng() % 40));
        d.insert(d.begin() + static_cast<long>(rng() % d.size()), '.');
        s = d + "e" + std::to_string(static_cast<int>(rng() % 660) - 330);
        break;
      }
      case 2: {  // halfway between two doubles, exact or nudged
        // The mask clears the sign and the lowest exponent bit. The exponent field can then never
        // be all ones, so a is finite.
        double a = from_bits64(rng() & 0x7FEF'FFFF'FFFF'FFFF);
        // The midpoint is exact only where long double has more mantissa bits than double.
        long double mid = (static_cast<long double>(a) + static_cast<long double>(std::nextafter(a, INFINITY))) / 2;
        s = exact(mid);
        int kind = static_cast<int>(rng() % 3);
        if (kind == 1) s = append_digits(s, "0000001");
        // Cutting to 17 to 26 digits leaves a text very close to the tie, which may fall on either
        // side of it.
        if (kind == 2) s = fmt_ld(16 + static_cast<int>(rng() % 10), mid);  // truncated near the tie
        break;
      }
      case 3: {  // subnormals
        // Only mantissa bits survive the mask, so the exponent field is 0 and a is subnormal or
        // zero.
        double a = from_bits64(rng() & 0x000F'FFFF'FFFF'FFFF);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*e", static_cast<int>(rng() % 20), a);
        s = buf;
        break;
      }
      case 4: {  // overflow and underflow edges
        // These sit at or close to the limits where a result changes kind: largest finite value,
        // overflow midpoint, smallest normal, smallest subnormal and half of it, for double and
        // float.
        static const char* edges[] = {"1.7976931348623157e308", "1.7976931348623158e308",
                                      "1.797693134862315807937289714053e308",
                                      "1.797693134862315807937289714054e308",
                                      "2.4703282292062327e-324", "2.4703282292062328e-324",
                                      "4.9406564584124654e-324", "2.2250738585072014e-308",
                                      "3.4028235677973366e38", "3.4028235677973367e38",
                                      "1.4012984643248170e-45", "7.0064923216240854e-46",
                                      "7.0064923216240855e-46"};
        s = edges[rng() % (sizeof edges / sizeof edges[0])];
        s = append_digits(s, digits(static_cast<int>(rng() % 4)));
        break;
      }
      default: {  // f32 halfway cases
        float a;
        uint32_t b = static_cast<uint32_t>(rng()) & 0x7F7F'FFFF;
        std::memcpy(&a, &b, 4);
        // INFINITY is a float constant, so nextafter picks its float overload and returns the next
        // float, not the next double.
        long double mid = (static_cast<long double>(a) + static_cast<long double>(std::nextafter(a, INFINITY))) / 2;
        s = exact(mid);
        if (rng() & 1) s = append_digits(s, "01");
        break;
      }
    }
    if (rng() % 4 == 0) s = "-" + s;
    check_f64(s);
    check_f32(s);
  }
}

// f16 has no C reference; its midpoints are exact in long double, so the
// expected result of a tie or a nudged tie is known by construction.
TEST(Dec2Flt, F16AgainstExactReference) {
  // Neighbouring bit patterns are neighbouring values, so this visits every pair of adjacent
  // non-negative finite f16 values, ending with 0x7BFE and 0x7BFF.
  for (uint32_t b = 0; b < 0x7BFF; ++b) {
    ktl::f16 lo{static_cast<uint16_t>(b)}, hi{static_cast<uint16_t>(b + 1)};
    long double x = ktl::num::dec2flt::f16_to_f64(lo), y = ktl::num::dec2flt::f16_to_f64(hi);
    // The value itself in shortest-ish and exact forms.
    ASSERT_EQ(parse<ktl::f16>(exact(x)).unwrap().bits, b);
    std::string m = exact((x + y) / 2);
    // Of two consecutive patterns exactly one has a clear low bit, and a tie must go there.
    uint16_t even = (b & 1) ? static_cast<uint16_t>(b + 1) : static_cast<uint16_t>(b);
    ASSERT_EQ(parse<ktl::f16>(m).unwrap().bits, even) << m;
    ASSERT_EQ(parse<ktl::f16>(append_digits(m, "000000000000000000001")).unwrap().bits, b + 1) << m;
    std::string below = m;
    size_t e = below.find('e');
    size_t k = e - 1;
    while (below[k] == '0' || below[k] == '.') --k;  // last non-zero digit
    // Lowering the last non-zero digit and adding nines gives a value barely below the midpoint:
    // 4.11e+03 becomes 4.10999...e+03, which must round down to b.
    below[k] -= 1;
    below = append_digits(below, "999999999999999999999");
    ASSERT_EQ(parse<ktl::f16>(below).unwrap().bits, b) << below;
  }
  // Short random texts: a long double reference is exact enough, since a
  // short decimal that is not a midpoint is far from one.
  std::mt19937_64 rng(16);
  for (int i = 0; i < N_RANDOM / 4; ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%llue%d", static_cast<unsigned long long>(rng() % 10000000000ull),
                  static_cast<int>(rng() % 30) - 24);
    long double v = std::strtold(buf, nullptr);
    double d = static_cast<double>(v);
    ktl::f16 ref = ktl::num::dec2flt::f16_from_f64(d);
    // Rounding twice, to double and then to f16, goes wrong if d lands on a midpoint that v only
    // comes near.
    if (static_cast<long double>(d) != v) {
      // d may have been rounded onto an f16 midpoint: decide by the exact side.
      ktl::f16 up{static_cast<uint16_t>(ref.bits + 1)}, dn{static_cast<uint16_t>(ref.bits - 1)};
      long double r = ktl::num::dec2flt::f16_to_f64(ref);
      // Zero and infinity are left out because stepping their bits by one does not give a usable
      // neighbour; 0 minus 1 would wrap to 0xFFFF.
      if (ref.bits != 0 && (ref.bits & 0x7FFF) < 0x7C00) {
        long double mu = (r + ktl::num::dec2flt::f16_to_f64(up)) / 2;
        long double md = (r + ktl::num::dec2flt::f16_to_f64(dn)) / 2;
        // On a midpoint f16_from_f64 saw a tie and took the even side. The unrounded v shows the
        // true side, so the reference moves to the neighbour if v lies beyond the midpoint.
        if (static_cast<long double>(d) == mu) ref = v > mu ? up : ref;
        if (static_cast<long double>(d) == md) ref = v < md ? dn : ref;
      }
    }
    ASSERT_EQ(parse<ktl::f16>(buf).unwrap().bits, ref.bits) << buf;
  }
}

TEST(Dec2Flt, PipelinePieces) {
  namespace d = ktl::num::dec2flt;
  // The syntax scan keeps 19 significant digits.
  d::Number n;
  const char* t = "000123456789012345678901234.5e3";
  ASSERT_TRUE(d::parse_number(reinterpret_cast<const uint8_t*>(t), std::strlen(t), &n));
  EXPECT_TRUE(n.many_digits);
  EXPECT_EQ(n.mantissa, 1234567890123456789u);
  // The integer part has 24 digits after its leading zeros. Keeping 19 drops five, which adds 5 to
  // the written exponent 3.
  EXPECT_EQ(n.exponent, 3 + 5);
  t = "1.5e+10";
  ASSERT_TRUE(d::parse_number(reinterpret_cast<const uint8_t*>(t), std::strlen(t), &n));
  EXPECT_FALSE(n.many_digits);
  EXPECT_EQ(n.mantissa, 15u);
  // 1.5e10 is 15 * 10^9: the digit after the point lowers the exponent by one.
  EXPECT_EQ(n.exponent, 9);
  // SWAR digit helpers.
  uint64_t v;
  std::memcpy(&v, "12345678", 8);
  EXPECT_TRUE(d::is_8digits(v));
  EXPECT_EQ(d::parse_8digits(v), 12345678u);
  // '/' and ':' are the characters just before '0' and just after '9', the closest a byte can be
  // to a digit without being one.
  std::memcpy(&v, "1234/678", 8);
  EXPECT_FALSE(d::is_8digits(v));
  std::memcpy(&v, "1234:678", 8);
  EXPECT_FALSE(d::is_8digits(v));
  // Powers of five 5^0..5^27 are exact (shifted to the top bit).
  for (int q = 0; q <= 27; ++q) {
    uint64_t p = 1;
    for (int j = 0; j < q; ++j) p *= 5;
    // Row 342 holds 5^0, so negative powers down to 5^-342 come before it. 5^27 still fits in 64
    // bits, which is why the second word is 0 for all powers tried here.
    const uint64_t* e = ktl::num::tables::POWER_OF_FIVE_128[q + 342];
    EXPECT_EQ(e[0], p << __builtin_clzll(p)) << q;
    EXPECT_EQ(e[1], 0u) << q;
  }
  // Eisel-Lemire decides the f64 tie 2^53 + 1 to even.
  auto fp = d::compute_float<double>(0, 9007199254740993u);
  EXPECT_EQ(fp.f, 0u);
  // The exponent is biased and the mantissa omits its hidden bit, so f = 0 with 1023 + 53 means
  // 2^53.
  EXPECT_EQ(fp.e, 1023 + 53);
  // DecimalSeq shifts are exact.
  const char* big = "123456789";
  d::DecimalSeq ds = d::parse_decimal_seq(reinterpret_cast<const uint8_t*>(big), 9);
  // The two shifts act on the same sequence: times 1024, then divided by 8192, which leaves a
  // division by 8.
  ds.left_shift(10);
  EXPECT_EQ(ds.round(), uint64_t(123456789) * 1024);
  ds.right_shift(13);
  EXPECT_EQ(ds.round(), 123456789u / 8 + 1);  // 15432098.625 rounds up
}
