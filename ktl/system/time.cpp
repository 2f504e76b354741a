/*
 * Holds the out-of-line parts of the two clocks. When a checked addition or subtraction gives
 * None, the operators in the header call one of the two panics here, which Instant and SystemTime
 * share, so the message says "instant" for both. The formatters print a point as its raw timespec
 * fields, with no conversion to a calendar date.
 */
#include "ktl/system/time.hpp"

#include "ktl/foundation/panicking/panic.hpp"

namespace ktl::time {

namespace detail {

void add_overflow_instant(Location loc) { panicking::panic("overflow when adding duration to instant", loc); }

void sub_overflow_instant(Location loc) {
  panicking::panic("overflow when subtracting duration from instant", loc);
}

}  // namespace detail

}  // namespace ktl::time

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
