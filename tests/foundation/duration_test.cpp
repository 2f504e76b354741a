/*
 * Checks a time span made of whole seconds and a nanosecond remainder: construction, arithmetic,
 * Debug text and conversion from floating point. Most expected values come from the two-argument
 * constructor, so the tables depend on its carry rule, which has its own test. Arithmetic appears
 * in checked, saturating and operator forms that agree on good input and differ on failure: none,
 * a clamped value or a panic. Panics sit in a suite whose name ends in DeathTest, which GoogleTest
 * runs ahead of the ordinary suites. The tests share no state.
 */
#include "ktl/foundation/time/duration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ktl/heap/fmt/format.hpp"

using ktl::u32;
using ktl::u64;
using ktl::time::Duration;
using ktl::time::TryFromFloatSecsError;

namespace {

// Returns an owned copy, as the argument is normally a temporary that ends with the calling
// expression.
std::string text(const ktl::String& s) { return std::string(s.as_str().sv()); }

TEST(Duration, NewNormalises) {
  // 2,500,000,000 ns holds two full seconds, which carry into the 1 and leave 500,000,000. The
  // subsecond getters give this one remainder in different units, not separate parts to be added
  // up.
  Duration d(1, 2'500'000'000u);
  EXPECT_EQ(d.as_secs(), 3u);
  EXPECT_EQ(d.subsec_nanos(), 500'000'000u);
  EXPECT_EQ(d.subsec_micros(), 500'000u);
  EXPECT_EQ(d.subsec_millis(), 500u);
  // The largest seconds value with the largest remainder needs no carry, so it is accepted and
  // equals MAX.
  Duration m(~u64(0), 999'999'999);
  EXPECT_EQ(m, Duration::MAX);
  EXPECT_EQ(Duration(5, 0).as_nanos(), ktl::u128(5'000'000'000ull));
  // Totals drop the fraction: 1001.5 ms reads as 1001, and the next line turns 1,000,001.5 µs into
  // 1,000,001. They are 128 bits wide because MAX in nanoseconds does not fit in 64.
  EXPECT_EQ(Duration(1, 1'500'000).as_millis(), ktl::u128(1001));
  EXPECT_EQ(Duration(1, 1'500).as_micros(), ktl::u128(1'000'001));
}

TEST(DurationDeathTest, NewOverflowPanics) {
  // Exactly one second of nanoseconds carries into a seconds field that is already full.
  EXPECT_DEATH(Duration(~u64(0), 1'000'000'000u), "overflow in Duration::new");
}

TEST(Duration, UnitConstructors) {
  EXPECT_EQ(Duration::from_millis(1'234), Duration(1, 234'000'000));
  EXPECT_EQ(Duration::from_micros(1'000'001), Duration(1, 1'000));
  EXPECT_EQ(Duration::from_nanos(3'000'000'007ull), Duration(3, 7));
  EXPECT_EQ(Duration::from_mins(2), Duration::from_secs(120));
  EXPECT_EQ(Duration::from_hours(1), Duration::from_secs(3600));
  // This is the last count that fits, and the next line is one nanosecond more. The conversion to
  // 128 bits comes before the multiplication, which would otherwise wrap.
  EXPECT_TRUE(Duration::checked_from_nanos_u128(ktl::u128(~u64(0)) * 1'000'000'000 + 999'999'999).is_some());
  EXPECT_TRUE(Duration::checked_from_nanos_u128(ktl::u128(~u64(0)) * 1'000'000'000 + 1'000'000'000).is_none());
  EXPECT_TRUE(Duration::ZERO.is_zero());
  EXPECT_EQ(Duration::SECOND, Duration::from_millis(1000));
  EXPECT_EQ(Duration::NANOSECOND.subsec_nanos(), 1u);
}

TEST(Duration, CheckedSub) {
  struct Case {
    Duration a, b;
    // When this is false, the expected value in the row is only a placeholder and is not compared.
    bool ok;
    Duration want;
  } cases[] = {
      {Duration(5, 100), Duration(3, 900'000'000), true, Duration(1, 100'000'100)},
      {Duration(5, 900), Duration(3, 100), true, Duration(2, 800)},
      {Duration(3, 0), Duration(3, 1), false, {}},
      {Duration(2, 0), Duration(3, 0), false, {}},
      {Duration(1, 0), Duration(0, 999'999'999), true, Duration(0, 1)},
      {Duration(7, 7), Duration(7, 7), true, Duration()},
  };
  // The first row needs a borrow: 100 ns is less than 900,000,000, so one second becomes
  // nanoseconds, giving 1,000,000,100 - 900,000,000 = 100,000,100 and 5 - 3 - 1 = 1 second. With 3
  // s minus 3 s and 1 ns there is no second to borrow, and the result is none.
  for (const auto& c : cases) {
    auto r = c.a.checked_sub(c.b);
    ASSERT_EQ(r.is_some(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r.unwrap(), c.want);
      // The operator is tried only on rows that succeed, since it panics on the others.
      EXPECT_EQ(c.a - c.b, c.want);
    }
    // Where the checked form gives none, the saturating one stops at zero.
    EXPECT_EQ(c.a.saturating_sub(c.b), c.ok ? c.want : Duration::ZERO);
  }
}

TEST(Duration, AddMulDiv) {
  // The remainders add up to 1,200,000,000, so one second carries: 1 + 2 + 1 = 4 s and 200,000,000
  // ns.
  EXPECT_EQ(Duration(1, 600'000'000) + Duration(2, 600'000'000), Duration(4, 200'000'000));
  EXPECT_TRUE(Duration::MAX.checked_add(Duration::NANOSECOND).is_none());
  EXPECT_TRUE(Duration(~u64(0), 999'999'999).checked_add(Duration(0, 1)).is_none());
  // Clamping yields the whole of MAX, remainder included, and not just the largest seconds value.
  EXPECT_EQ(Duration::MAX.saturating_add(Duration::SECOND), Duration::MAX);
  // Three times 500,000,000 ns is 1.5 s, so the seconds become 3 + 1.
  EXPECT_EQ(Duration(1, 500'000'000) * 3u, Duration(4, 500'000'000));
  EXPECT_EQ(3u * Duration(0, 400'000'000), Duration(1, 200'000'000));
  EXPECT_TRUE(Duration::MAX.checked_mul(2).is_none());
  EXPECT_EQ(Duration::MAX.saturating_mul(2), Duration::MAX);
  // The second left over from 7 / 2 is divided as nanoseconds, giving 500,000,000. Division rounds
  // down, so a third of a second loses its last fraction.
  EXPECT_EQ(Duration(7, 0) / 2u, Duration(3, 500'000'000));
  EXPECT_EQ(Duration(1, 0) / 3u, Duration(0, 333'333'333));
  EXPECT_EQ(Duration::MAX / 1u, Duration::MAX);
  EXPECT_TRUE(Duration(1, 0).checked_div(0).is_none());
  // The order of the operands does not matter, so neither call can underflow.
  EXPECT_EQ(Duration(1, 0).abs_diff(Duration(3, 5)), Duration(2, 5));
  EXPECT_EQ(Duration(3, 5).abs_diff(Duration(1, 0)), Duration(2, 5));
  // The value goes from 1 s to 1.5, 1.25, 5 and back to 1, with a carry or a borrow on the way.
  Duration d(1, 0);
  d += Duration(0, 500'000'000);
  d -= Duration(0, 250'000'000);
  d *= 4;
  d /= 5;
  EXPECT_EQ(d, Duration(1, 0));
  EXPECT_TRUE(Duration(1, 0) < Duration(1, 1));
  // Seconds decide first, so a large remainder does not outweigh a smaller seconds count.
  EXPECT_TRUE(Duration(2, 0) > Duration(1, 999'999'999));
}

TEST(DurationDeathTest, OperatorPanics) {
  // These are the inputs for which the checked forms give none. The cast to void discards the
  // result that nobody reads.
  EXPECT_DEATH((void)(Duration(1, 0) - Duration(2, 0)), "overflow when subtracting durations");
  EXPECT_DEATH((void)(Duration::MAX + Duration(0, 1)), "overflow when adding durations");
  EXPECT_DEATH((void)(Duration::MAX * 2u), "overflow when multiplying duration by scalar");
  EXPECT_DEATH((void)(Duration(1, 0) / 0u), "divide by zero error when dividing duration by scalar");
}

// The unit is the largest one whose whole part is not zero, so 999 ns stays in nanoseconds and
// 1,000,001 ns becomes 1.000001ms. Zero falls through to ns. Trailing zeros of the fraction are
// dropped.
TEST(Duration, DebugForms) {
  struct Case {
    Duration d;
    std::string out;
  } plain[] = {
      {Duration(1, 500'000'000), "1.5s"},
      {Duration(1, 0), "1s"},
      {Duration(), "0ns"},
      {Duration::from_nanos(1'000'001), "1.000001ms"},
      {Duration::from_nanos(1'500), "1.5\u00B5s"},
      {Duration::from_nanos(999), "999ns"},
      {Duration(0, 20'000'000), "20ms"},
      {Duration(3, 1), "3.000000001s"},
      {Duration(0, 100'000), "100\u00B5s"},
      {Duration::MAX, "18446744073709551615.999999999s"},
  };
  for (const auto& c : plain) EXPECT_EQ(text(ktl::format("{:?}", c.d)), c.out);
}

// Digits beyond the precision round the text, with halves going up: 2.5 s gives 3s, where rounding
// to even would give 2s. The carry can exceed the stored range: MAX rounds to
// 18446744073709551616, one more than 64 bits hold. The unit is chosen before rounding, hence
// 1000ms.
TEST(Duration, DebugPrecisionRounding) {
  struct Case {
    Duration d;
    std::string out;
  } cases[] = {
      {Duration(1, 500'000'000), "1.500s"},   // .3
      {Duration(1, 234'500'000), "1.23s"},    // .2
      {Duration(1, 235'500'000), "1.236s"},   // .3
      {Duration(1, 999'000'000), "2s"},       // .0
      {Duration(1, 500'000'000), "2s"},       // .0, half rounds up
      {Duration(2, 500'000'000), "3s"},       // .0
      {Duration(1, 500'000'000), "1.500000000000s"},  // .12
      {Duration::MAX, "18446744073709551616s"},       // .0
      {Duration(0, 999'999'999), "1000ms"},           // .0: stays in its unit
      {Duration(0, 1'999'500), "1.9995ms"},           // .4
      {Duration(0, 999), "999.00ns"},                 // .2
      {Duration(9, 999'999'999), "10.00s"},           // .2, carry through every digit
  };
  // Paired with the rows above by position, so a row added or moved there needs the same change
  // here. The loop takes its bound from the rows, not from this array.
  const int prec[] = {3, 2, 3, 0, 0, 0, 12, 0, 0, 4, 2, 2};
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(text(ktl::format("{:.*?}", ktl::usize(prec[i]), cases[i].d)), cases[i].out) << i;
  // Without a precision no trailing zeros appear.
  EXPECT_EQ(text(ktl::format("{:?}", Duration(1, 120'000'000))), "1.12s");
}

TEST(Duration, DebugWidthFillAlignSign) {
  Duration d(1, 500'000'000);
  EXPECT_EQ(text(ktl::format("{:+?}", Duration::from_millis(2))), "+2ms");
  // With no alignment given, padding goes on the right.
  EXPECT_EQ(text(ktl::format("{:8?}", d)), "1.5s    ");
  EXPECT_EQ(text(ktl::format("{:<8?}", d)), "1.5s    ");
  EXPECT_EQ(text(ktl::format("{:>8?}", d)), "    1.5s");
  // Five fill characters do not split evenly, so the odd one goes to the right.
  EXPECT_EQ(text(ktl::format("{:*^9?}", d)), "**1.5s***");
  // A width smaller than the text has no effect and cuts nothing.
  EXPECT_EQ(text(ktl::format("{:3?}", d)), "1.5s");
  // The sign counts towards the width: +1.50s is six characters, which leaves four spaces.
  EXPECT_EQ(text(ktl::format("{:>+10.2?}", d)), "    +1.50s");
  // µs is two characters wide.
  EXPECT_EQ(text(ktl::format("{:>6?}", Duration::from_nanos(1'500))), " 1.5\u00B5s");
  // Width is measured on the rounded text: 21 characters, so three fill characters.
  EXPECT_EQ(text(ktl::format("{:-<24.0?}", Duration::MAX)), "18446744073709551616s---");
  EXPECT_EQ(text(ktl::format("{:>9.12?}", d)), "1.500000000000s");
}

TEST(Duration, TryFromSecsF64) {
  using Kind = TryFromFloatSecsError::Kind;
  struct Case {
    double in;
    bool ok;
    Duration want;
    // Read only for rows that fail. Successful rows carry Negative merely to fill the field.
    Kind kind;
  } cases[] = {
      {1.5, true, Duration(1, 500'000'000), Kind::Negative},
      {0.0, true, Duration(), Kind::Negative},
      {-0.0, true, Duration(), Kind::Negative},
      {0.1, true, Duration(0, 100'000'000), Kind::Negative},
      {1e-9, true, Duration(0, 1), Kind::Negative},
      {std::ldexp(1.0, -31), true, Duration(), Kind::Negative},     // 0.47 ns
      {std::ldexp(1.0, -30), true, Duration(0, 1), Kind::Negative},  // 0.93 ns
      {std::ldexp(1.0, -10), true, Duration(0, 976'562), Kind::Negative},    // 976562.5: to even
      {std::ldexp(3.0, -10), true, Duration(0, 2'929'688), Kind::Negative},  // 2929687.5: to even
      {std::numeric_limits<double>::denorm_min(), true, Duration(), Kind::Negative},
      {18446744073709549568.0, true, Duration(18446744073709549568ull, 0), Kind::Negative},
      {18446744073709551616.0, false, {}, Kind::OverflowOrNan},
      {1e300, false, {}, Kind::OverflowOrNan},
      {std::numeric_limits<double>::infinity(), false, {}, Kind::OverflowOrNan},
      {std::numeric_limits<double>::quiet_NaN(), false, {}, Kind::OverflowOrNan},
      {-1.0, false, {}, Kind::Negative},
      {-1e-300, false, {}, Kind::Negative},
      {-std::numeric_limits<double>::infinity(), false, {}, Kind::Negative},
  };
  // The sign is judged before size, so minus infinity is Negative, and even -1e-300 is refused
  // although it would round to zero. Minus zero is accepted. The largest accepted row is 2^64 -
  // 2048, the last double below 2^64, and 2^64 itself overflows.
  for (const auto& c : cases) {
    auto r = Duration::try_from_secs_f64(c.in);
    // Has to stop the test on a mismatch, because the next lines unwrap the side that c.ok
    // predicts.
    ASSERT_EQ(r.is_ok(), c.ok) << c.in;
    if (c.ok) EXPECT_EQ(r.unwrap(), c.want) << c.in;
    else EXPECT_EQ(r.unwrap_err().kind(), c.kind) << c.in;
  }
  // Every millisecond count converts back exactly.
  for (u64 ms = 0; ms < 5000; ms += 7)
    EXPECT_EQ(Duration::from_secs_f64(static_cast<double>(ms) / 1000.0), Duration::from_millis(ms)) << ms;
  // Both scale in seconds: 2 * 1.25 = 2.5 and 3 / 2 = 1.5.
  EXPECT_EQ(Duration(2, 0).mul_f64(1.25), Duration(2, 500'000'000));
  EXPECT_EQ(Duration(3, 0).div_f64(2.0), Duration(1, 500'000'000));
}

TEST(Duration, TryFromSecsF32) {
  EXPECT_EQ(Duration::try_from_secs_f32(1.5f).unwrap(), Duration(1, 500'000'000));
  EXPECT_EQ(Duration::try_from_secs_f32(0.25f).unwrap(), Duration(0, 250'000'000));
  // 0.1f is 0.100000001490116... s
  EXPECT_EQ(Duration::try_from_secs_f32(0.1f).unwrap(), Duration(0, 100'000'001));
  EXPECT_EQ(Duration::try_from_secs_f32(-2.0f).unwrap_err().kind(), TryFromFloatSecsError::Kind::Negative);
  EXPECT_EQ(Duration::try_from_secs_f32(std::numeric_limits<float>::quiet_NaN()).unwrap_err().kind(),
            TryFromFloatSecsError::Kind::OverflowOrNan);
  // A finite float can still be far beyond the 64-bit seconds range, and it reports the same kind
  // as NaN.
  EXPECT_EQ(Duration::try_from_secs_f32(3e38f).unwrap_err().kind(), TryFromFloatSecsError::Kind::OverflowOrNan);
  // The float nearest to 1e19 is 9999999980506447872, and the seconds keep that exact value.
  EXPECT_EQ(Duration::try_from_secs_f32(1e19f).unwrap(), Duration(9999999980506447872ull, 0));
}

TEST(Duration, FloatErrorTexts) {
  auto neg = Duration::try_from_secs_f64(-1.0).unwrap_err();
  auto big = Duration::try_from_secs_f64(1e30).unwrap_err();
  EXPECT_EQ(text(ktl::to_string(neg)), "cannot convert float seconds to Duration: value is negative");
  EXPECT_EQ(text(ktl::to_string(big)), "cannot convert float seconds to Duration: value is either too big or NaN");
  // Display pads.
  EXPECT_EQ(text(ktl::format("{:>61}", neg)), "  cannot convert float seconds to Duration: value is negative");
  // Precision cuts the message to its first six characters.
  EXPECT_EQ(text(ktl::format("{:.6}", big)), "cannot");
  EXPECT_EQ(text(ktl::format("{:?}", neg)), "TryFromFloatSecsError { kind: Negative }");
  EXPECT_EQ(text(ktl::format("{:?}", big)), "TryFromFloatSecsError { kind: OverflowOrNan }");
}

TEST(DurationDeathTest, FromSecsF64Panics) {
  // The unchecked conversion panics with the same text that the error displays.
  EXPECT_DEATH(Duration::from_secs_f64(-0.5), "cannot convert float seconds to Duration: value is negative");
  // The pattern may match anywhere in the output, so a fragment of the message is enough.
  EXPECT_DEATH(Duration::from_secs_f64(NAN), "value is either too big or NaN");
}

}  // namespace
