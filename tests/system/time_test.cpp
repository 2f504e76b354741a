/*
 * Pins the arithmetic of three time types at the ends of their range. Timespec comes first, a
 * signed second count plus nanoseconds, with subtraction, checked addition and checked
 * subtraction. Instant and SystemTime are then tested on values built from it or read from the
 * clock. They differ on a later argument: Instant clamps the difference to zero, while SystemTime
 * returns an error carrying the distance. In both, the checked methods give none on overflow and
 * the operators panic, which the death tests match by message.
 */
#include "ktl/system/time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "ktl/heap/fmt/format.hpp"

using ktl::i64;
using ktl::u64;
using ktl::sys::pal::unix::Timespec;
using ktl::time::Duration;
using ktl::time::Instant;
using ktl::time::SystemTime;
using ktl::time::UNIX_EPOCH;

namespace {

// The copy outlives the temporary ktl::String passed in, and gtest can compare and print it.
std::string text(const ktl::String& s) { return std::string(s.as_str().sv()); }

constexpr i64 I64_MAX = std::numeric_limits<i64>::max();
constexpr i64 I64_MIN = std::numeric_limits<i64>::min();

// Builds through new_unchecked, so callers keep ns below 1'000'000'000 themselves.
Timespec ts(i64 s, ktl::u32 ns) { return Timespec::new_unchecked(s, ns); }

TEST(Timespec, SubTimespec) {
  // Each row states a - b = d with a not earlier than b. The first one borrows a second: 5 - 3
  // leaves 1 s, and 1'000'000'100 - 900'000'000 leaves 100'000'100 ns.
  struct Case {
    Timespec a, b;
    Duration d;
  } cases[] = {
      {ts(5, 100), ts(3, 900'000'000), Duration(1, 100'000'100)},
      {ts(5, 900), ts(3, 100), Duration(2, 800)},
      {ts(0, 0), ts(-1, 500'000'000), Duration(0, 500'000'000)},
      {ts(7, 7), ts(7, 7), Duration()},
      // More than the signed range apart: the unsigned difference is exact.
      {ts(I64_MAX, 999'999'999), ts(I64_MIN, 0), Duration(~u64(0), 999'999'999)},
      {ts(I64_MAX, 0), ts(I64_MIN, 1), Duration(~u64(0) - 1, 999'999'999)},
  };
  for (const auto& c : cases) {
    auto fwd = c.a.sub_timespec(c.b);
    ASSERT_TRUE(fwd.is_ok());
    EXPECT_EQ(fwd.unwrap(), c.d);
    // Swapping the operands must give the same distance as an error, so the caller learns the size
    // as well as the direction. Equal times are Ok both ways.
    auto back = c.b.sub_timespec(c.a);
    if (c.d.is_zero()) {
      EXPECT_TRUE(back.is_ok());
    } else {
      ASSERT_TRUE(back.is_err());
      EXPECT_EQ(back.unwrap_err(), c.d);
    }
  }
}

TEST(Timespec, CheckedAddSub) {
  const Duration half(0, 500'000'000);
  // 2^63 s overflows from any non-negative start.
  const Duration big = Duration::from_secs(u64(1) << 63);
  for (i64 s : {i64(0), i64(1), I64_MAX}) EXPECT_TRUE(ts(s, 0).checked_add_duration(big).is_none()) << s;
  // A duration above the signed range still fits when the start is negative: -1 + 2^63 is exactly
  // I64_MAX.
  EXPECT_EQ(ts(-1, 0).checked_add_duration(big).unwrap(), ts(I64_MAX, 0));
  EXPECT_EQ(ts(I64_MIN, 0).checked_add_duration(Duration::MAX).unwrap(), ts(I64_MAX, 999'999'999));
  // Overflow through the nanosecond carry.
  EXPECT_TRUE(ts(I64_MAX, 600'000'000).checked_add_duration(half).is_none());
  EXPECT_EQ(ts(I64_MAX, 400'000'000).checked_add_duration(half).unwrap(), ts(I64_MAX, 900'000'000));
  EXPECT_EQ(ts(1, 700'000'000).checked_add_duration(half).unwrap(), ts(2, 200'000'000));

  EXPECT_EQ(ts(2, 200'000'000).checked_sub_duration(half).unwrap(), ts(1, 700'000'000));
  // Nanoseconds count forward from the second even below zero, so half a second before 0 is -1 s
  // plus 500'000'000 ns.
  EXPECT_EQ(ts(0, 0).checked_sub_duration(half).unwrap(), ts(-1, 500'000'000));
  EXPECT_TRUE(ts(I64_MIN, 0).checked_sub_duration(Duration(0, 1)).is_none());
  EXPECT_EQ(ts(I64_MIN, 5).checked_sub_duration(Duration(0, 5)).unwrap(), ts(I64_MIN, 0));
  EXPECT_EQ(ts(I64_MAX, 999'999'999).checked_sub_duration(Duration::MAX).unwrap(), ts(I64_MIN, 0));
  // 2^63 s below zero would be I64_MIN itself, so one second more is the first whole-second value
  // out of range.
  EXPECT_TRUE(ts(0, 0).checked_sub_duration(Duration::from_secs((u64(1) << 63) + 1)).is_none());
}

TEST(Timespec, CreateChecksNanoseconds) {
  EXPECT_EQ(Timespec::create(-5, 999'999'999).unwrap(), ts(-5, 999'999'999));
  // The values just outside 0..999'999'999 at either end, then the largest the signed parameter
  // holds.
  for (i64 bad : {i64(-1), i64(1'000'000'000), I64_MAX}) {
    auto r = Timespec::create(3, bad);
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.unwrap_err().kind(), ktl::io::ErrorKind::InvalidData);
    EXPECT_EQ(text(ktl::to_string(r.unwrap_err())), "invalid timestamp");
  }
  EXPECT_EQ(text(ktl::format("{:?}", ts(-2, 30))), "Timespec { tv_sec: -2, tv_nsec: 30 }");
}

TEST(TimespecDeathTest, NowOnBadClockPanicsWithOsError) {
  // The clock id is one the system rejects with error 22. The pattern is a regular expression,
  // hence the escaped parentheses and braces.
  EXPECT_DEATH(Timespec::now(clockid_t(12345)),
               "called `Result::unwrap\\(\\)` on an `Err` value: Os \\{ code: 22, kind: InvalidInput");
}

TEST(Instant, NowIsMonotonicAndDifferencesSaturate) {
  Instant a = Instant::now();
  Instant b = Instant::now();
  // Two reads may fall on the same tick, so equality has to pass.
  EXPECT_LE(a, b);
  Instant later = a + Duration::from_secs(10);
  // The operator, duration_since and the saturating form all clamp a negative difference to zero;
  // the checked form alone tells it apart from equal instants.
  EXPECT_EQ(a - later, Duration::ZERO);
  EXPECT_EQ(a.duration_since(later), Duration::ZERO);
  EXPECT_EQ(a.saturating_duration_since(later), Duration::ZERO);
  EXPECT_TRUE(a.checked_duration_since(later).is_none());
  EXPECT_EQ(later - a, Duration::from_secs(10));
  EXPECT_EQ(later.checked_duration_since(a).unwrap(), Duration::from_secs(10));
  EXPECT_LT(a.elapsed(), Duration::from_secs(60));
  EXPECT_EQ(later.elapsed(), Duration::ZERO);  // in the future
  Instant c = a;
  c += Duration(1, 500'000'000);
  c -= Duration(0, 500'000'000);
  EXPECT_EQ(c, a + Duration::SECOND);
  EXPECT_EQ((c - Duration::SECOND), a);
  EXPECT_EQ(a.checked_sub(Duration::SECOND).unwrap() + Duration::SECOND, a);
}

TEST(Instant, CheckedAddOverflow) {
  Instant a = Instant::from_timespec(ts(5, 0));
  EXPECT_TRUE(a.checked_add(Duration::from_secs(u64(1) << 63)).is_none());
  Instant edge = Instant::from_timespec(ts(I64_MAX, 600'000'000));
  // The seconds are already at the maximum, and 600'000'000 + 500'000'000 ns carries one more.
  EXPECT_TRUE(edge.checked_add(Duration(0, 500'000'000)).is_none());
  EXPECT_TRUE(Instant::from_timespec(ts(I64_MIN, 0)).checked_sub(Duration(0, 1)).is_none());
}

TEST(InstantDeathTest, OperatorOverflowPanics) {
  Instant a = Instant::from_timespec(ts(5, 0));
  Instant edge = Instant::from_timespec(ts(I64_MAX, 600'000'000));
  Instant low = Instant::from_timespec(ts(I64_MIN, 0));
  EXPECT_DEATH((void)(a + Duration::from_secs(u64(1) << 63)), "overflow when adding duration to instant");
  EXPECT_DEATH((void)(edge + Duration(0, 500'000'000)), "overflow when adding duration to instant");
  // The statement runs in a child process, so edge keeps its value in this one.
  EXPECT_DEATH(edge += Duration(0, 500'000'000), "overflow when adding duration to instant");
  EXPECT_DEATH((void)(low - Duration(0, 1)), "overflow when subtracting duration from instant");
  EXPECT_DEATH(low -= Duration(0, 1), "overflow when subtracting duration from instant");
}

TEST(Instant, Debug) {
  Instant a = Instant::from_timespec(ts(12, 345));
  EXPECT_EQ(text(ktl::format("{:?}", a)), "Instant { tv_sec: 12, tv_nsec: 345 }");
  EXPECT_EQ(text(ktl::format("{:#?}", a)), "Instant {\n    tv_sec: 12,\n    tv_nsec: 345,\n}");
}

TEST(SystemTime, BeforeTheEpoch) {
  SystemTime before = UNIX_EPOCH - Duration::SECOND;
  EXPECT_EQ(before.as_timespec().tv_sec(), -1);
  EXPECT_EQ(before.as_timespec().tv_nsec(), 0u);
  EXPECT_EQ(UNIX_EPOCH.duration_since(before).unwrap(), Duration::SECOND);
  auto err = before.duration_since(UNIX_EPOCH);
  ASSERT_TRUE(err.is_err());
  EXPECT_EQ(err.unwrap_err().duration(), Duration::SECOND);
  EXPECT_EQ(text(ktl::to_string(err.unwrap_err())), "second time provided was later than self");
  // Width is ignored here: the message has 40 characters, and a field of 50 would otherwise add
  // ten spaces.
  EXPECT_EQ(text(ktl::format("{:>50}", err.unwrap_err())), "second time provided was later than self");
  EXPECT_EQ(text(ktl::format("{:?}", err.unwrap_err())), "SystemTimeError(1s)");
  SystemTime frac = UNIX_EPOCH - Duration(0, 250'000'000);
  // A quarter second before the epoch is stored as -1 s plus 750'000'000 ns.
  EXPECT_EQ(text(ktl::format("{:?}", frac)), "SystemTime { tv_sec: -1, tv_nsec: 750000000 }");
  EXPECT_EQ(UNIX_EPOCH.duration_since(frac).unwrap(), Duration(0, 250'000'000));
}

TEST(SystemTime, NowAndArithmetic) {
  SystemTime now = SystemTime::now();
  Duration since = now.duration_since(UNIX_EPOCH).unwrap();
  EXPECT_GT(since.as_secs(), 1'577'836'800u);  // after 2020
  EXPECT_TRUE(now.elapsed().is_ok());
  SystemTime future = now + Duration::from_secs(100);
  // The 100 s lead is far more than the test takes, so the clock is still behind future when
  // elapsed reads it.
  EXPECT_TRUE(future.elapsed().is_err());
  EXPECT_EQ(future.duration_since(now).unwrap(), Duration::from_secs(100));
  SystemTime t = now;
  t += Duration::from_millis(1500);
  t -= Duration::from_millis(500);
  EXPECT_EQ(t, now + Duration::SECOND);
  // Now is past the epoch, so adding the nearly 2^64 s of Duration::MAX passes I64_MAX.
  EXPECT_TRUE(now.checked_add(Duration::MAX).is_none());
  EXPECT_TRUE(UNIX_EPOCH.checked_sub(Duration::from_secs((u64(1) << 63) + 1)).is_none());
  EXPECT_EQ(SystemTime::UNIX_EPOCH, UNIX_EPOCH);
}

TEST(SystemTimeDeathTest, OperatorOverflowPanics) {
  // SystemTime panics with the same wording as Instant, so the patterns say instant here too.
  EXPECT_DEATH((void)(UNIX_EPOCH + Duration::MAX), "overflow when adding duration to instant");
  EXPECT_DEATH((void)(UNIX_EPOCH - Duration::MAX), "overflow when subtracting duration from instant");
}

}  // namespace
