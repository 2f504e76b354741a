// Duration: a span of time, whole seconds plus nanoseconds (< 1e9).
//
//   auto d = ktl::time::Duration(1, 500'000'000);     // 1.5 s
//   auto t = ktl::time::Duration::from_millis(20);
//   d.checked_sub(t);                                  // Some(1.48s)
//   d - ktl::time::Duration::from_secs(2);             // panics: overflow when subtracting durations
//   ktl::format("{:?} {:.3?} {:>8?}", d, d, t);       // "1.5s 1.500s     20ms"
//   ktl::time::Duration::try_from_secs_f64(0.25);      // Ok(250ms)
#pragma once
#include <compare>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/panicking/location.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/result.hpp"

namespace ktl::time {

// Why a float could not become a Duration.
class KTL_API TryFromFloatSecsError {
 public:
  // A negative value; or NaN, an infinity or a value of 2^64 s or more.
  enum class Kind : u8 { Negative, OverflowOrNan };
  // The error of that kind, and its kind.
  explicit constexpr TryFromFloatSecsError(Kind k) : kind_(k) {}
  constexpr Kind kind() const { return kind_; }
  // The message Display pads.
  str description() const;
  friend constexpr bool operator==(TryFromFloatSecsError, TryFromFloatSecsError) = default;

 private:
  Kind kind_;
};

// A span of time: whole seconds (u64) and nanoseconds (below 10^9).
class KTL_API Duration {
 public:
  // Nanoseconds in a second, a millisecond and a microsecond.
  static constexpr u32 NANOS_PER_SEC = 1'000'000'000;
  static constexpr u32 NANOS_PER_MILLI = 1'000'000;
  static constexpr u32 NANOS_PER_MICRO = 1'000;

  constexpr Duration() : secs_(0), nanos_(0) {}
  // Normalises `nanos` into seconds; panics "overflow in Duration::new" when
  // the seconds overflow.
  constexpr Duration(u64 secs, u32 nanos, Location loc = Location::caller()) : secs_(secs), nanos_(nanos) {
    if (nanos >= NANOS_PER_SEC) {
      u64 extra = nanos / NANOS_PER_SEC;
      if (__builtin_add_overflow(secs, extra, &secs_)) panicking::panic("overflow in Duration::new", loc);
      nanos_ = nanos % NANOS_PER_SEC;
    }
  }

  // The span of that many units; every u64 count fits, nothing panics.
  static constexpr Duration from_secs(u64 s) { return raw(s, 0); }
  static constexpr Duration from_millis(u64 ms) {
    return raw(ms / 1000, static_cast<u32>(ms % 1000) * NANOS_PER_MILLI);
  }
  static constexpr Duration from_micros(u64 us) {
    return raw(us / 1'000'000, static_cast<u32>(us % 1'000'000) * NANOS_PER_MICRO);
  }
  static constexpr Duration from_nanos(u64 ns) {
    return raw(ns / NANOS_PER_SEC, static_cast<u32>(ns % NANOS_PER_SEC));
  }
  // From a 128-bit count of nanoseconds; None when the seconds overflow.
  static Option<Duration> checked_from_nanos_u128(u128 ns) {
    u128 s = ns / NANOS_PER_SEC;
    if (s > u128(~u64(0))) return None;
    return raw(static_cast<u64>(s), static_cast<u32>(ns % NANOS_PER_SEC));
  }
  // Minutes and hours; panic "overflow in Duration::from_mins" (from_hours)
  // when the seconds exceed u64.
  static constexpr Duration from_mins(u64 m, Location loc = Location::caller()) {
    if (m > ~u64(0) / 60) panicking::panic("overflow in Duration::from_mins", loc);
    return raw(m * 60, 0);
  }
  static constexpr Duration from_hours(u64 h, Location loc = Location::caller()) {
    if (h > ~u64(0) / 3600) panicking::panic("overflow in Duration::from_hours", loc);
    return raw(h * 3600, 0);
  }

  static const Duration ZERO;         // No time.
  static const Duration MAX;          // u64 max seconds and 999,999,999 ns.
  static const Duration SECOND;       // 1 s.
  static const Duration MILLISECOND;  // 1 ms.
  static const Duration MICROSECOND;  // 1 µs.
  static const Duration NANOSECOND;   // 1 ns.

  // Whether the span is 0 s 0 ns.
  constexpr bool is_zero() const { return secs_ == 0 && nanos_ == 0; }
  // Whole seconds.
  constexpr u64 as_secs() const { return secs_; }
  // The sub-second part in nanoseconds, microseconds and milliseconds.
  constexpr u32 subsec_nanos() const { return nanos_; }
  constexpr u32 subsec_micros() const { return nanos_ / NANOS_PER_MICRO; }
  constexpr u32 subsec_millis() const { return nanos_ / NANOS_PER_MILLI; }
  // The whole span in one unit (truncated).
  constexpr u128 as_millis() const { return u128(secs_) * 1000 + nanos_ / NANOS_PER_MILLI; }
  constexpr u128 as_micros() const { return u128(secs_) * 1'000'000 + nanos_ / NANOS_PER_MICRO; }
  constexpr u128 as_nanos() const { return u128(secs_) * NANOS_PER_SEC + nanos_; }
  f64 as_secs_f64() const { return static_cast<f64>(secs_) + static_cast<f64>(nanos_) / 1e9; }
  f32 as_secs_f32() const { return static_cast<f32>(secs_) + static_cast<f32>(nanos_) / 1e9f; }
  f64 as_millis_f64() const { return static_cast<f64>(secs_) * 1e3 + static_cast<f64>(nanos_) / 1e6; }

  // Checked arithmetic: None on overflow (and for a zero divisor).
  Option<Duration> checked_add(Duration o) const {
    u64 s;
    if (__builtin_add_overflow(secs_, o.secs_, &s)) return None;
    u32 n = nanos_ + o.nanos_;
    if (n >= NANOS_PER_SEC) {
      n -= NANOS_PER_SEC;
      if (__builtin_add_overflow(s, u64(1), &s)) return None;
    }
    return raw(s, n);
  }
  Option<Duration> checked_sub(Duration o) const {
    u64 s;
    if (__builtin_sub_overflow(secs_, o.secs_, &s)) return None;
    u32 n;
    if (nanos_ >= o.nanos_) {
      n = nanos_ - o.nanos_;
    } else {
      if (__builtin_sub_overflow(s, u64(1), &s)) return None;
      n = nanos_ + NANOS_PER_SEC - o.nanos_;
    }
    return raw(s, n);
  }
  Option<Duration> checked_mul(u32 k) const {
    u64 total_nanos = u64(nanos_) * k;
    u64 extra = total_nanos / NANOS_PER_SEC;
    u64 s;
    if (__builtin_mul_overflow(secs_, u64(k), &s)) return None;
    if (__builtin_add_overflow(s, extra, &s)) return None;
    return raw(s, static_cast<u32>(total_nanos % NANOS_PER_SEC));
  }
  Option<Duration> checked_div(u32 k) const {
    if (k == 0) return None;
    u64 s = secs_ / k;
    u64 carry = secs_ - s * k;
    u64 extra = carry * NANOS_PER_SEC / k;
    u32 n = static_cast<u32>(nanos_ / k + extra);
    return raw(s, n);
  }
  // Saturating arithmetic: MAX (or ZERO) instead of overflow.
  Duration saturating_add(Duration o) const { return checked_add(o).unwrap_or(max_value()); }
  Duration saturating_sub(Duration o) const { return checked_sub(o).unwrap_or(Duration()); }
  Duration saturating_mul(u32 k) const { return checked_mul(k).unwrap_or(max_value()); }
  // The distance between the two spans (never negative, never overflows).
  Duration abs_diff(Duration o) const {
    return *this > o ? checked_sub(o).unwrap_unchecked() : o.checked_sub(*this).unwrap_unchecked();
  }

  // Float seconds: exact conversion of the float's value, rounded to the
  // nearest nanosecond (ties to even). Negative values (not -0.0) give the
  // negative kind; NaN, infinities and values of 2^64 s or more the other.
  static Result<Duration, TryFromFloatSecsError> try_from_secs_f64(f64 secs);
  static Result<Duration, TryFromFloatSecsError> try_from_secs_f32(f32 secs);
  // As the try_ forms; panics with the error's message.
  static Duration from_secs_f64(f64 secs, Location loc = Location::caller());
  static Duration from_secs_f32(f32 secs, Location loc = Location::caller());
  // This span scaled by a float; panics as from_secs_f64.
  Duration mul_f64(f64 k, Location loc = Location::caller()) const {
    return from_secs_f64(k * as_secs_f64(), loc);
  }
  // This span divided by a float; panics as from_secs_f64 (so also for a
  // zero `k`, whose quotient is infinite or NaN).
  Duration div_f64(f64 k, Location loc = Location::caller()) const {
    return from_secs_f64(as_secs_f64() / k, loc);
  }

  friend constexpr bool operator==(Duration, Duration) = default;
  friend constexpr std::strong_ordering operator<=>(Duration a, Duration b) {
    if (a.secs_ != b.secs_) return a.secs_ <=> b.secs_;
    return a.nanos_ <=> b.nanos_;
  }

 private:
  static constexpr Duration raw(u64 s, u32 n) {
    Duration d;
    d.secs_ = s;
    d.nanos_ = n;
    return d;
  }
  static constexpr Duration max_value() { return raw(~u64(0), NANOS_PER_SEC - 1); }
  u64 secs_;
  u32 nanos_;
};

inline constexpr Duration Duration::ZERO = Duration();
inline constexpr Duration Duration::MAX = Duration::max_value();
inline constexpr Duration Duration::SECOND = Duration::from_secs(1);
inline constexpr Duration Duration::MILLISECOND = Duration::from_millis(1);
inline constexpr Duration Duration::MICROSECOND = Duration::from_micros(1);
inline constexpr Duration Duration::NANOSECOND = Duration::from_nanos(1);

// Operators panic where the checked form has no result:
// "overflow when adding durations", "overflow when subtracting durations",
// "overflow when multiplying duration by scalar",
// "divide by zero error when dividing duration by scalar".
struct DurationOp {
  Duration d;    // The operand.
  Location loc;  // Where the operator was called.
  // Converts implicitly from a Duration, recording the caller's location.
  DurationOp(Duration v, Location l = Location::caller()) : d(v), loc(l) {}
};
// A u32 operand that remembers the caller's location for the panic message.
struct ScalarOp {
  u32 k;         // The operand.
  Location loc;  // Where the operator was called.
  // Converts implicitly from a u32, recording the caller's location.
  ScalarOp(u32 v, Location l = Location::caller()) : k(v), loc(l) {}
};
// Duration arithmetic: the checked forms' result, or the panic above at the caller's location.
inline Duration operator+(Duration a, DurationOp b) {
  Option<Duration> r = a.checked_add(b.d);
  if (r.is_none()) panicking::panic("overflow when adding durations", b.loc);
  return r.unwrap_unchecked();
}
inline Duration operator-(Duration a, DurationOp b) {
  Option<Duration> r = a.checked_sub(b.d);
  if (r.is_none()) panicking::panic("overflow when subtracting durations", b.loc);
  return r.unwrap_unchecked();
}
inline Duration operator*(Duration a, ScalarOp k) {
  Option<Duration> r = a.checked_mul(k.k);
  if (r.is_none()) panicking::panic("overflow when multiplying duration by scalar", k.loc);
  return r.unwrap_unchecked();
}
inline Duration operator*(u32 k, Duration a) { return a * ScalarOp(k); }
inline Duration operator/(Duration a, ScalarOp k) {
  Option<Duration> r = a.checked_div(k.k);
  if (r.is_none()) panicking::panic("divide by zero error when dividing duration by scalar", k.loc);
  return r.unwrap_unchecked();
}
inline Duration& operator+=(Duration& a, DurationOp b) { return a = a + b; }
inline Duration& operator-=(Duration& a, DurationOp b) { return a = a - b; }
inline Duration& operator*=(Duration& a, ScalarOp k) { return a = a * k; }
inline Duration& operator/=(Duration& a, ScalarOp k) { return a = a / k; }

}  // namespace ktl::time

namespace ktl::fmt {
// "1.5s", "20ms", "1.5µs", "999ns"; honours precision (rounding half up),
// width with fill and alignment (default left), and the '+' flag.
template <>
struct KTL_API Debug<time::Duration> {
  static Result fmt(const time::Duration& d, Formatter& f);  // In the largest unit it reaches.
};
// Pads the message.
template <>
struct KTL_API Display<time::TryFromFloatSecsError> {
  static Result fmt(const time::TryFromFloatSecsError& e, Formatter& f);  // Pads description().
};
// TryFromFloatSecsError { kind: Negative }.
template <>
struct KTL_API Debug<time::TryFromFloatSecsError> {
  static Result fmt(const time::TryFromFloatSecsError& e, Formatter& f);  // Names the kind.
};
}  // namespace ktl::fmt
