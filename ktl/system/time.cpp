#include "ktl/system/time.hpp"

#include "ktl/foundation/panicking/panic.hpp"

namespace ktl::fmt {

Result Debug<time::Instant>::fmt(const time::Instant& t, Formatter& f) {
  i64 s = t.as_timespec().tv_sec();
  u32 ns = t.as_timespec().tv_nsec();
  return f.debug_struct_field2_finish("Instant", "tv_sec", s, "tv_nsec", ns);
}

Result Debug<time::SystemTime>::fmt(const time::SystemTime& t, Formatter& f) {
  // Signed, because a wall-clock point before 1970 has negative seconds.
  i64 s = t.as_timespec().tv_sec();
  u32 ns = t.as_timespec().tv_nsec();
  return f.debug_struct_field2_finish("SystemTime", "tv_sec", s, "tv_nsec", ns);
}

Result Display<time::SystemTimeError>::fmt(const time::SystemTimeError&, Formatter& f) {
  return f.write_str("second time provided was later than self");
}

Result Debug<time::SystemTimeError>::fmt(const time::SystemTimeError& e, Formatter& f) {
  time::Duration d = e.duration();
  return f.debug_tuple_field1_finish("SystemTimeError", d);
}

}  // namespace ktl::fmt

namespace ktl::time {

Instant Instant::now() { return Instant(Timespec::now(CLOCK_MONOTONIC)); }
Option<Duration> Instant::checked_duration_since(Instant earlier) const {
  return t_.sub_timespec(earlier.t_).ok();
}
Option<Instant> Instant::checked_add(Duration d) const {
  return t_.checked_add_duration(d).map([](Timespec t) { return Instant(t); });
}
Option<Instant> Instant::checked_sub(Duration d) const {
  return t_.checked_sub_duration(d).map([](Timespec t) { return Instant(t); });
}
SystemTime SystemTime::now() { return SystemTime(Timespec::now(CLOCK_REALTIME)); }
ktl::Result<Duration, SystemTimeError> SystemTime::duration_since(SystemTime earlier) const {
  auto r = t_.sub_timespec(earlier.t_);
  if (r.is_ok()) return Ok(std::move(r).unwrap_unchecked());
  return Err(SystemTimeError(std::move(r).unwrap_err_unchecked()));
}
Option<SystemTime> SystemTime::checked_add(Duration d) const {
  return t_.checked_add_duration(d).map([](Timespec t) { return SystemTime(t); });
}
Option<SystemTime> SystemTime::checked_sub(Duration d) const {
  return t_.checked_sub_duration(d).map([](Timespec t) { return SystemTime(t); });
}

}  // namespace ktl::time
