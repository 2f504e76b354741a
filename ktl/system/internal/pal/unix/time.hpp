// Timespec: a point on one of the kernel's clocks, the record under Instant
// and SystemTime.
//
//   using ktl::sys::pal::unix::Timespec;
//   Timespec a = Timespec::now(CLOCK_MONOTONIC);
//   auto d = Timespec::now(CLOCK_MONOTONIC).sub_timespec(a);   // Ok(elapsed)
//   auto t = Timespec::create(1, 2'000'000'000);              // Err: invalid timestamp
//   a.checked_add_duration(ktl::time::Duration::from_secs(1));
#pragma once
#include <compare>
#include <ctime>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/foundation/time/duration.hpp"
#include "ktl/system/io/error.hpp"

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::sys::pal::unix {

inline constexpr u32 NSEC_PER_SEC = 1'000'000'000;

class KTL_API Timespec {
 public:
  // The clock's origin.
  constexpr Timespec() : tv_sec_(0), tv_nsec_(0) {}
  // A point from its parts; an InvalidData error "invalid timestamp" when
  // tv_nsec is outside 0..=999_999_999.
  static io::Result<Timespec> create(i64 tv_sec, i64 tv_nsec);
  // The caller has checked tv_nsec < 1e9.
  static constexpr Timespec new_unchecked(i64 tv_sec, u32 tv_nsec) { return Timespec(tv_sec, tv_nsec); }
  // One clock_gettime call; panics (unwrap of the OS error or of the
  // invalid-timestamp error) on failure, which a working kernel never gives.
  static Timespec now(clockid_t clock);

  constexpr i64 tv_sec() const { return tv_sec_; }
  constexpr u32 tv_nsec() const { return tv_nsec_; }
  struct timespec to_timespec() const {
    struct timespec ts;
    ts.tv_sec = tv_sec_;
    ts.tv_nsec = tv_nsec_;
    return ts;
  }

  // self - other when self >= other; otherwise other - self as the error.
  ktl::Result<time::Duration, time::Duration> sub_timespec(const Timespec& other) const;
  // None when the result's seconds are not representable.
  Option<Timespec> checked_add_duration(const time::Duration& d) const;
  Option<Timespec> checked_sub_duration(const time::Duration& d) const;

  friend constexpr bool operator==(const Timespec&, const Timespec&) = default;
  friend constexpr std::strong_ordering operator<=>(const Timespec& a, const Timespec& b) {
    if (a.tv_sec_ != b.tv_sec_) return a.tv_sec_ <=> b.tv_sec_;
    return a.tv_nsec_ <=> b.tv_nsec_;
  }

 private:
  constexpr Timespec(i64 s, u32 ns) : tv_sec_(s), tv_nsec_(ns) {}
  i64 tv_sec_;
  u32 tv_nsec_;  // 0..=999_999_999
};

}  // namespace ktl::sys::pal::unix

namespace ktl::fmt {
template <>
struct KTL_API Debug<sys::pal::unix::Timespec> {
  static Result fmt(const sys::pal::unix::Timespec& t, Formatter& f);
};
}  // namespace ktl::fmt
