// Blocking the calling thread: parking, sleeping, yielding; and how many
// threads can usefully run at once.
//
//   auto worker = ktl::thread::spawn([] { ktl::thread::park(); });  // waits for a token
//   worker.thread().unpark();
//   ktl::thread::sleep(ktl::time::Duration::from_millis(10));        // the whole 10 ms
//   ktl::thread::sleep_until(ktl::time::Instant::now() + ktl::time::Duration::from_millis(1));
//   ktl::usize n = ktl::thread::available_parallelism().unwrap().get();
#pragma once
#include "ktl/foundation/num/nonzero.hpp"
#include "ktl/foundation/time/duration.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/panicking/fatal.hpp"
#include "ktl/system/thread/thread.hpp"
#include "ktl/system/time.hpp"

namespace ktl::thread {

namespace detail {
// Parking must not unwind: a panic inside it ends the process with "an
// irrecoverable error occurred while synchronizing threads".
class PanicGuard {
 public:
  PanicGuard() = default;
  PanicGuard(const PanicGuard&) = delete;
  ~PanicGuard() {
    if (armed_) [[unlikely]]
      panicking::fatal::rtabort("an irrecoverable error occurred while synchronizing threads");
  }
  void disarm() { armed_ = false; }

 private:
  bool armed_ = true;
};
}  // namespace detail

// Blocks until this thread's handle is unparked; returns at once when a
// token is waiting (and consumes it). May also return spuriously.
// A panic inside (current() after the thread's handle was released) is
// reported at the caller's location, then aborts the process.
inline void park(Location loc = Location::caller()) {
  detail::PanicGuard guard;
  current(loc).park();
  guard.disarm();
}
// As park, for at most `dur`.
inline void park_timeout(time::Duration dur, Location loc = Location::caller()) {
  detail::PanicGuard guard;
  current(loc).park_timeout(dur);
  guard.disarm();
}
inline void park_timeout_ms(u32 ms, Location loc = Location::caller()) {
  park_timeout(time::Duration::from_millis(ms), loc);
}

// Sleeps for at least `dur`, also when signal handlers interrupt the sleep.
// A zero duration makes no system call.
KTL_API void sleep(time::Duration dur);
inline void sleep_ms(u32 ms) { sleep(time::Duration::from_millis(ms)); }
// Sleeps until `deadline`; at once when it has passed.
KTL_API void sleep_until(time::Instant deadline);
// Gives up the processor (sched_yield).
KTL_API void yield_now();

// The affinity mask's CPU count (or the online processors), limited by the
// cgroup CPU quota (at least 1). Errors: the OS error of sysconf, or
// NotFound "the number of hardware threads is not known for the target
// platform". Reads the files again on every call.
KTL_API io::Result<num::NonZero<usize>> available_parallelism();

}  // namespace ktl::thread
