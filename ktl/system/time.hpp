// Instant (the monotonic clock) and SystemTime (the wall clock).
//
//   auto start = ktl::time::Instant::now();
//   work();
//   ktl::time::Duration took = start.elapsed();
//   auto since = ktl::time::SystemTime::now().duration_since(ktl::time::UNIX_EPOCH);
//   if (since.is_ok()) ktl::println("{:?} since 1970", since.unwrap());
//   start + ktl::time::Duration::MAX;   // panics: overflow when adding duration to instant
#pragma once
#include <compare>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/foundation/time/duration.hpp"
#include "ktl/system/internal/pal/unix/time.hpp"

namespace ktl::time {

// A point on CLOCK_MONOTONIC; only differences between points mean anything.
class KTL_API Instant {
 public:
  // The seconds and nanoseconds of a clock reading.
  using Timespec = sys::pal::unix::Timespec;

  // One clock_gettime(CLOCK_MONOTONIC).
  static Instant now();
  // The point of a CLOCK_MONOTONIC reading, and back.
  static constexpr Instant from_timespec(Timespec t) { return Instant(t); }
  constexpr const Timespec& as_timespec() const { return t_; }

  // The time from `earlier` to this point, 0 when `earlier` is later.
  Duration duration_since(Instant earlier) const { return saturating_duration_since(earlier); }
  // The same as duration_since: 0 when `earlier` is later.
  Duration saturating_duration_since(Instant earlier) const {
    return checked_duration_since(earlier).unwrap_or(Duration());
  }
  // None when `earlier` is later than this point.
  Option<Duration> checked_duration_since(Instant earlier) const;
  // now() - this point, saturating at 0.
  Duration elapsed() const { return now().duration_since(*this); }
  // None when the result is not representable.
  Option<Instant> checked_add(Duration d) const;
  Option<Instant> checked_sub(Duration d) const;

  friend constexpr bool operator==(const Instant&, const Instant&) = default;
  friend constexpr std::strong_ordering operator<=>(const Instant& a, const Instant& b) { return a.t_ <=> b.t_; }

 private:
  constexpr explicit Instant(Timespec t) : t_(t) {}
  Timespec t_;
};

// Why SystemTime::duration_since failed: by how much `earlier` was later.
class KTL_API SystemTimeError {
 public:
  // Holds by how much `earlier` was later.
  explicit SystemTimeError(Duration d) : d_(d) {}
  // By how much `earlier` was later than the time asked about.
  Duration duration() const { return d_; }
  friend bool operator==(const SystemTimeError&, const SystemTimeError&) = default;

 private:
  Duration d_;
};

// A point on CLOCK_REALTIME, in seconds from 1970-01-01 00:00:00 UTC (which
// may be negative). The wall clock can be set backwards, so differences can
// fail.
class KTL_API SystemTime {
 public:
  // The seconds and nanoseconds of a clock reading.
  using Timespec = sys::pal::unix::Timespec;

  // 1970-01-01 00:00:00 UTC.
  static const SystemTime UNIX_EPOCH;

  // One clock_gettime(CLOCK_REALTIME).
  static SystemTime now();
  // The point of a CLOCK_REALTIME reading, and back.
  static constexpr SystemTime from_timespec(Timespec t) { return SystemTime(t); }
  constexpr const Timespec& as_timespec() const { return t_; }

  // The time from `earlier` to this point; SystemTimeError holding
  // earlier - self when `earlier` is later.
  ktl::Result<Duration, SystemTimeError> duration_since(SystemTime earlier) const;
  // now().duration_since(*this).
  ktl::Result<Duration, SystemTimeError> elapsed() const { return now().duration_since(*this); }
  // None when the result is not representable.
  Option<SystemTime> checked_add(Duration d) const;
  Option<SystemTime> checked_sub(Duration d) const;

  friend constexpr bool operator==(const SystemTime&, const SystemTime&) = default;
  friend constexpr std::strong_ordering operator<=>(const SystemTime& a, const SystemTime& b) {
    return a.t_ <=> b.t_;
  }

 private:
  constexpr explicit SystemTime(Timespec t) : t_(t) {}
  Timespec t_;
};

inline constexpr SystemTime SystemTime::UNIX_EPOCH = SystemTime::from_timespec(sys::pal::unix::Timespec());
// tv_sec 0, tv_nsec 0.
inline constexpr SystemTime UNIX_EPOCH = SystemTime::UNIX_EPOCH;

// Operators panic where the checked forms have no result:
// "overflow when adding duration to instant",
// "overflow when subtracting duration from instant" (for both clocks).
inline Instant operator+(Instant a, DurationOp d) {
  Option<Instant> r = a.checked_add(d.d);
  if (r.is_none()) panicking::panic("overflow when adding duration to instant", d.loc);
  return r.unwrap_unchecked();
}
inline Instant operator-(Instant a, DurationOp d) {
  Option<Instant> r = a.checked_sub(d.d);
  if (r.is_none()) panicking::panic("overflow when subtracting duration from instant", d.loc);
  return r.unwrap_unchecked();
}
inline Instant& operator+=(Instant& a, DurationOp d) { return a = a + d; }
inline Instant& operator-=(Instant& a, DurationOp d) { return a = a - d; }
// duration_since: saturating, never panics.
inline Duration operator-(Instant a, Instant b) { return a.duration_since(b); }

// SystemTime arithmetic: panics as the Instant operators do.
inline SystemTime operator+(SystemTime a, DurationOp d) {
  Option<SystemTime> r = a.checked_add(d.d);
  if (r.is_none()) panicking::panic("overflow when adding duration to instant", d.loc);
  return r.unwrap_unchecked();
}
inline SystemTime operator-(SystemTime a, DurationOp d) {
  Option<SystemTime> r = a.checked_sub(d.d);
  if (r.is_none()) panicking::panic("overflow when subtracting duration from instant", d.loc);
  return r.unwrap_unchecked();
}
inline SystemTime& operator+=(SystemTime& a, DurationOp d) { return a = a + d; }
inline SystemTime& operator-=(SystemTime& a, DurationOp d) { return a = a - d; }

}  // namespace ktl::time

namespace ktl::fmt {
// Instant { tv_sec: 12, tv_nsec: 345 }
template <>
struct KTL_API Debug<time::Instant> {
  static Result fmt(const time::Instant& t, Formatter& f);
};
// SystemTime { tv_sec: 12, tv_nsec: 345 }
template <>
struct KTL_API Debug<time::SystemTime> {
  static Result fmt(const time::SystemTime& t, Formatter& f);
};
// "second time provided was later than self" (unpadded).
template <>
struct KTL_API Display<time::SystemTimeError> {
  static Result fmt(const time::SystemTimeError& e, Formatter& f);
};
// SystemTimeError(1s)
template <>
struct KTL_API Debug<time::SystemTimeError> {
  static Result fmt(const time::SystemTimeError& e, Formatter& f);
};
}  // namespace ktl::fmt
