#include "ktl/system/internal/pal/unix/futex.hpp"
#include <atomic>

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ktl/foundation/time/duration.hpp"

namespace ktl::sys::pal::unix {

namespace {
constexpr long NSEC_PER_SEC = 1'000'000'000;
// The bitset form takes an absolute timeout where plain FUTEX_WAIT takes a relative one; the retry
// after EINTR depends on that.
constexpr int WAIT_BITSET_PRIVATE = FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG;  // 0x89
constexpr int WAKE_PRIVATE = FUTEX_WAKE | FUTEX_PRIVATE_FLAG;                // 0x81
constexpr u32 BITSET_MATCH_ANY = 0xFFFF'FFFF;
constexpr int WAKE_ALL_COUNT = 0x7FFF'FFFF;
}  // namespace

Option<timespec> futex_deadline_after(u64 secs, u32 nanos) {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds are signed in timespec; a duration beyond that range, or a sum
  // past it, means "no deadline".
  if (secs > static_cast<u64>(INT64_MAX)) return None;
  i64 s;
  if (__builtin_add_overflow(static_cast<i64>(now.tv_sec), static_cast<i64>(secs), &s)) return None;
  i64 ns = static_cast<i64>(now.tv_nsec) + static_cast<i64>(nanos);
  // One carry is enough while `nanos` is below a second: 5.7 s plus 1.6 s gives s = 6 and ns =
  // 1,300,000,000, which becomes 7 s and 300,000,000 ns.
  if (ns >= NSEC_PER_SEC) {
    ns -= NSEC_PER_SEC;
    if (__builtin_add_overflow(s, i64{1}, &s)) return None;
  }
  timespec out;
  out.tv_sec = s;
  out.tv_nsec = ns;
  return out;
}

bool futex_wait_until(const Futex* futex, u32 expected, const timespec* deadline) {
  for (;;) {
    if (futex->load(std::memory_order_relaxed) != expected) return true;
    long r = ::syscall(SYS_futex, futex, WAIT_BITSET_PRIVATE, expected, deadline, nullptr,
                       BITSET_MATCH_ANY);
    if (r >= 0) return true;
    int e = errno;
    if (e == EINTR) continue;
    // EAGAIN (the value changed before we slept) and anything unexpected are
    // treated as wake-ups: every caller re-checks its word.
    return e != ETIMEDOUT;
  }
}

bool futex_wait(const Futex* futex, u32 expected, const Option<time::Duration>& timeout) {
  Option<timespec> deadline;
  if (timeout.is_some()) {
    const time::Duration& d = timeout.unwrap_unchecked();
    deadline = futex_deadline_after(d.as_secs(), d.subsec_nanos());
  }
  return futex_wait_until(futex, expected,
                          deadline.is_some() ? &deadline.unwrap_unchecked() : nullptr);
}

bool futex_wake(const Futex* futex) {
  // The call returns the number of waiters woken, so both 0 and the error result -1 give false.
  return ::syscall(SYS_futex, futex, WAKE_PRIVATE, 1) > 0;
}

void futex_wake_all(const Futex* futex) {
  (void)::syscall(SYS_futex, futex, WAKE_PRIVATE, WAKE_ALL_COUNT);
}

}  // namespace ktl::sys::pal::unix
