#include "ktl/system/internal/pal/unix/time.hpp"

namespace ktl::sys::pal::unix {

using time::Duration;

io::Result<Timespec> Timespec::create(i64 tv_sec, i64 tv_nsec) {
  if (tv_nsec < 0 || tv_nsec >= i64(NSEC_PER_SEC))
    return Err(io::Error(KTL_CONST_IO_ERROR(io::ErrorKind::InvalidData, "invalid timestamp")));
  return Ok(Timespec(tv_sec, static_cast<u32>(tv_nsec)));
}

Timespec Timespec::now(clockid_t clock) {
  struct timespec ts;
  if (::clock_gettime(clock, &ts) == -1) [[unlikely]] {
    io::Result<Timespec> failed = Err(io::Error::last_os_error());
    return std::move(failed).unwrap();
  }
  // The cast turns a negative tv_nsec into a huge value, so one comparison covers both ends of the
  // range; create then supplies the error that unwrap panics with.
  if (static_cast<unsigned long>(ts.tv_nsec) >= NSEC_PER_SEC) [[unlikely]]
    return create(ts.tv_sec, ts.tv_nsec).unwrap();
  return Timespec(ts.tv_sec, static_cast<u32>(ts.tv_nsec));
}

ktl::Result<Duration, Duration> Timespec::sub_timespec(const Timespec& other) const {
  // Recurses once with the operands swapped, then swaps Ok and Err: 1.2 s minus 3.5 s gives
  // Err(2.3 s).
  if (*this < other) {
    auto r = other.sub_timespec(*this);
    if (r.is_ok()) return Err(std::move(r).unwrap_unchecked());
    return Ok(std::move(r).unwrap_err_unchecked());
  }
  // The wrapped unsigned difference is the exact distance even when the
  // seconds are further apart than the signed range.
  u64 secs = static_cast<u64>(tv_sec_) - static_cast<u64>(other.tv_sec_);
  u32 nsec;
  if (tv_nsec_ >= other.tv_nsec_) {
    nsec = tv_nsec_ - other.tv_nsec_;
  } else {
    // Borrows one second: for 5.1 s minus 3.9 s, secs goes from 2 to 1 and nsec is 100M + 1000M -
    // 900M = 200M.
    secs -= 1;
    nsec = tv_nsec_ + NSEC_PER_SEC - other.tv_nsec_;
  }
  return Ok(Duration(secs, nsec));
}

Option<Timespec> Timespec::checked_add_duration(const Duration& d) const {
  i64 secs;
  if (__builtin_add_overflow(tv_sec_, d.as_secs(), &secs)) return None;
  // Two parts below 1e9 sum to less than 2e9, which fits u32 and needs a single carry.
  u32 nsec = tv_nsec_ + d.subsec_nanos();
  if (nsec >= NSEC_PER_SEC) {
    nsec -= NSEC_PER_SEC;
    if (__builtin_add_overflow(secs, i64(1), &secs)) return None;
  }
  return Timespec(secs, nsec);
}

Option<Timespec> Timespec::checked_sub_duration(const Duration& d) const {
  i64 secs;
  if (__builtin_sub_overflow(tv_sec_, d.as_secs(), &secs)) return None;
  // Signed, so that a needed borrow shows up as a negative value.
  i32 nsec = static_cast<i32>(tv_nsec_) - static_cast<i32>(d.subsec_nanos());
  if (nsec < 0) {
    nsec += static_cast<i32>(NSEC_PER_SEC);
    if (__builtin_sub_overflow(secs, i64(1), &secs)) return None;
  }
  return Timespec(secs, static_cast<u32>(nsec));
}

}  // namespace ktl::sys::pal::unix

namespace ktl::fmt {

Result Debug<sys::pal::unix::Timespec>::fmt(const sys::pal::unix::Timespec& t, Formatter& f) {
  i64 s = t.tv_sec();
  u32 ns = t.tv_nsec();
  return f.debug_struct_field2_finish("Timespec", "tv_sec", s, "tv_nsec", ns);
}

}  // namespace ktl::fmt
