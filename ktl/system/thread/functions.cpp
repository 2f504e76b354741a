#include "ktl/system/thread/functions.hpp"

#include "ktl/system/internal/thread/unix.hpp"
#include "ktl/system/panicking/fatal.hpp"

namespace ktl::thread {

void sleep(time::Duration dur) { sys::thread::sleep(dur); }
void sleep_until(time::Instant deadline) { sys::thread::sleep_until(deadline.as_timespec()); }
void yield_now() { sys::thread::yield_now(); }
io::Result<num::NonZero<usize>> available_parallelism() { return sys::thread::available_parallelism(); }

}  // namespace ktl::thread
