// Schubfach against Dragon: exact ties (which round up), powers of two,
// subnormals, the integer fast path around 2^53, every binary exponent and
// random values; and the decoded shapes it declines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "ktl/foundation/num/flt2dec/flt2dec.hpp"
#include "ktl/foundation/num/flt2dec/strategy/dragon.hpp"
#include "ktl/foundation/num/flt2dec/strategy/schubfach.hpp"
#include "ktl/foundation/num/float_fmt.hpp"
#include "tests/foundation/float_bits.hpp"

namespace fd = ktl::num::flt2dec;
namespace schubfach = ktl::num::flt2dec::strategy::schubfach;
namespace dragon = ktl::num::flt2dec::strategy::dragon;
using float_bits::from_bits32;
using float_bits::from_bits64;

namespace {

std::string digits(const uint8_t* b, const fd::Digits& d) {
  return std::string(reinterpret_cast<const char*>(b), d.len) + "e" + std::to_string(d.exp);
}

double show(double v) { return v; }
double show(float v) { return v; }
unsigned show(ktl::f16 v) { return v.bits; }

// Schubfach must not decline a decoded f16/f32/f64 and must give Dragon's digits.
template <class T>
void expect_dragon(T v) {
  auto dv = fd::decode(v);
  if (dv.kind != fd::FullDecoded::Finite) return;
  uint8_t a[32], b[32];
  fd::Digits x;
  ASSERT_TRUE(schubfach::format_shortest_opt(dv.finite, a, sizeof a, &x)) << show(v);
  fd::Digits y = dragon::format_shortest(dv.finite, b, sizeof b);
  ASSERT_EQ(digits(a, x), digits(b, y)) << show(v);
}

class StrSink final : public ktl::fmt::Write {
 public:
  ktl::fmt::Result write_str(ktl::str s) override {
    text.append(reinterpret_cast<const char*>(s.as_ptr()), s.len());
    return ktl::Ok();
  }
  std::string text;
};

std::string display(float v) {
  StrSink s;
  ktl::fmt::Formatter f(s);
  EXPECT_TRUE(ktl::fmt::Display<float>::fmt(v, f).is_ok());
  return s.text;
}

}  // namespace

TEST(Schubfach, ExactTiesRoundUp) {
  // Each lies exactly halfway between the two nearest shortest candidates;
  // the shorter-by-one candidate does not fit. Round half to even would
  // give ...2 in every case.
  struct Case {
    uint32_t bits;
    const char* text;
  } cases[] = {{0x39800000, "0.00024414063"},  // 2^-12, the asymmetric interval of a power of two
               {0x3E020000, "0.12695313"},
               {0x42000800, "32.007813"},
               {0x46800020, "16384.063"}};
  for (const Case& c : cases) {
    float v = from_bits32(c.bits);
    expect_dragon(v);
    EXPECT_EQ(display(v), c.text) << c.bits;
    // The text reads back as the same value.
    EXPECT_EQ(std::strtof(c.text, nullptr), v) << c.text;
  }
}

TEST(Schubfach, EdgesAndEveryExponent) {
  const double edges[] = {5e-324, 1e-323, 2.2250738585072009e-308, 2.2250738585072014e-308,
                          1.7976931348623157e308, 0.1, 0.3, 1.0, 2.0, 3.0, 9007199254740991.0,
                          9007199254740992.0, 9007199254740994.0, 18014398509481988.0, 1e15,
                          1e16, 1e17, 1e22, 1e23, 123456789012345680.0, 0.5, 0.25, 1.5};
  for (double v : edges) expect_dragon(v);
  // Every exponent field with its edge mantissas, for each type.
  for (uint64_t e = 0; e < 2047; ++e)
    for (uint64_t m : {uint64_t(0), uint64_t(1), (uint64_t(1) << 52) - 1, uint64_t(0x8000000000000) | 12345})
      expect_dragon(from_bits64((e << 52) | m));
  for (uint32_t e = 0; e < 255; ++e)
    for (uint32_t m : {0u, 1u, (1u << 23) - 1, 0x400000u | 777u}) expect_dragon(from_bits32((e << 23) | m));
  for (uint32_t b = 0; b < 0x7C00; ++b) expect_dragon(ktl::f16{uint16_t(b)});
}

TEST(Schubfach, IntegersAndRandomValues) {
  std::mt19937_64 rng(12);
  for (int i = 0; i < float_bits::N_RANDOM; ++i) {
    expect_dragon(from_bits64(rng() & 0x7FFF'FFFF'FFFF'FFFF));
    expect_dragon(from_bits32(uint32_t(rng()) & 0x7FFF'FFFF));
    // Integers of every size up to 2^54 (past 2^53 the fast path must not apply).
    expect_dragon(double(rng() >> (10 + i % 54)));
  }
}

TEST(Schubfach, DeclinesOtherDecodedShapes) {
  uint8_t buf[32];
  fd::Digits d;
  const fd::Decoded other[] = {
      {1000, 2, 2, 0, true},               // wider interval than any float has
      {1001, 1, 1, -3, false},             // odd mantissa: not the decoder's doubling
      {1002, 1, 2, -3, true},              // asymmetric but not a multiple of four
      {uint64_t(1) << 56, 1, 1, 0, true},  // more than 53 bits
  };
  for (const fd::Decoded& v : other) {
    EXPECT_FALSE(schubfach::format_shortest_opt(v, buf, sizeof buf, &d)) << v.mant;
    // format_shortest then takes Grisu or Dragon, with Dragon's answer.
    uint8_t a[32], b[32];
    fd::Digits x = fd::format_shortest(v, a, 17);
    fd::Digits y = dragon::format_shortest(v, b, 17);
    EXPECT_EQ(digits(a, x), digits(b, y)) << v.mant;
  }
}

// The digit text of every length (both halves of the paired conversion, the
// seventeenth digit) and the trailing zeros removed without division,
// against plain decimal arithmetic.
TEST(Schubfach, DigitTextAndTrailingZeros) {
  namespace sd = schubfach::detail;
  std::mt19937_64 rng(31);
  uint64_t pow10 = 1;
  for (unsigned n = 1; n <= 17; ++n, pow10 *= 10) {
    const uint64_t lowest = pow10, span = 9 * pow10;  // n-digit values: [10^(n-1), 10^n)
    for (int i = 0; i < 20000; ++i) {
      uint64_t d;
      switch (i) {
        case 0: d = lowest; break;
        case 1: d = lowest + span - 1; break;
        default: d = lowest + rng() % span;
      }
      // Zero some digits so that the zero patterns reach every place.
      if (i % 3 == 0) {
        uint64_t p = 1;
        for (unsigned k = 0; k + 1 < n; ++k, p *= 10)
          if (rng() % 2) d -= (d / p % 10) * p;
      }
      ASSERT_EQ(sd::decimal_len(d), n) << d;
      schubfach::DigitWords w{};
      sd::digit_words(d, n, &w);
      char text[17];
      std::memcpy(text, &w.lo, 8);
      std::memcpy(text + 8, &w.hi, 8);
      std::string got(text, n < 16 ? n : 16);
      if (n == 17) got += char(w.last);
      else EXPECT_EQ(w.last, 0) << d;
      ASSERT_EQ(got, std::to_string(d)) << n;

      uint64_t want = d, stripped = d;
      int32_t want_e = 5, e = 5;
      while (want % 10 == 0) {
        want /= 10;
        ++want_e;
      }
      sd::strip_zeros(stripped, e);
      ASSERT_EQ(stripped, want) << d;
      ASSERT_EQ(e, want_e) << d;
    }
  }
  // The largest multiples of the powers the stripping divides by.
  for (uint64_t p : {uint64_t(10), uint64_t(100), uint64_t(10000), uint64_t(100000000)}) {
    uint64_t d = ~uint64_t(0) / p * p, want = d;
    int32_t e = 0, want_e = 0;
    while (want % 10 == 0) {
      want /= 10;
      ++want_e;
    }
    sd::strip_zeros(d, e);
    EXPECT_EQ(d, want) << p;
    EXPECT_EQ(e, want_e) << p;
  }
  // Trailing zeros up to sixteen and more.
  for (uint64_t m : {uint64_t(1), uint64_t(7), uint64_t(99), uint64_t(123456789)}) {
    for (uint64_t p = 1; p <= ~uint64_t(0) / 10 / m; p *= 10) {
      uint64_t d = m * p * 10, want = m;
      int32_t e = 0, want_e = 1;
      for (uint64_t q = p; q > 1; q /= 10) ++want_e;
      sd::strip_zeros(d, e);
      EXPECT_EQ(d, want) << m << " " << p;
      EXPECT_EQ(e, want_e) << m << " " << p;
    }
  }
}
