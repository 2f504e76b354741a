#include "ktl/system/thread/spawn.hpp"
#include <atomic>

#include "ktl/foundation/num/from_str.hpp"
#include "ktl/system/panicking/fatal.hpp"
#include "ktl/system/sys/env/unix.hpp"

namespace ktl::thread {

namespace detail {

usize min_stack() {
  static constinit std::atomic<usize> MIN{0};  // the value + 1; 0: not read yet
  usize cached = MIN.load(std::memory_order_relaxed);
  if (cached != 0) return cached - 1;
  usize amount = sys::thread::DEFAULT_MIN_STACK_SIZE;
  Option<ffi::OsString> v = sys::env::unix::getenv(ffi::OsStr(str("TOVA_MIN_STACK")));
  if (v.is_some()) {
    Option<str> text = v.unwrap_unchecked().as_os_str().to_str();
    if (text.is_some()) {
      Result<usize, num::ParseIntError> n = num::from_str_radix<usize>(text.unwrap_unchecked(), 10);
      // Unset, non-UTF-8, unparsable or overflowing text leaves the default in place.
      if (n.is_ok()) amount = std::move(n).unwrap_unchecked();
    }
  }
  // The shift by one keeps 0 free for "not read": a setting of 0 is cached as 1 and read back as
  // 0. The maximum is stored unshifted because adding 1 would wrap to 0.
  MIN.store(amount == ~usize{0} ? amount : amount + 1, std::memory_order_relaxed);
  return amount;
}

void enter_thread(const Thread& thread) {
  // This has to come before any call to current(), which would fill the slot with an unnamed
  // handle and make set_current fail.
  if (set_current(thread.clone()).is_err())
    panicking::fatal::rtabort("something here is badly broken!");
  Option<ffi::CStr> name = thread.cname();
  if (name.is_some()) sys::thread::Thread::set_name(name.unwrap_unchecked());
}

}  // namespace detail

void ScopeData::increment_num_running_threads() const {
  // Past half the range the count could wrap before anyone notices.
  if (num_running_threads.fetch_add(1, std::memory_order_relaxed) > static_cast<usize>(INT64_MAX)) {
    num_running_threads.fetch_sub(1, std::memory_order_relaxed);
    panicking::panic("too many running threads in thread scope");
  }
}

void ScopeData::decrement_num_running_threads(bool panicked) const {
  // Stored before the release decrement, so a scope that sees the count at zero also sees the
  // flag, even with a relaxed load.
  if (panicked) a_thread_panicked.store(true, std::memory_order_relaxed);
  // Release: what the thread did is visible to the scope's acquire load.
  if (num_running_threads.fetch_sub(1, std::memory_order_release) == 1) main_thread.unpark();
}

detail::Prepared Builder::prepare(Location loc) && {
  usize stack = stack_size_.is_some() ? stack_size_.unwrap_unchecked() : detail::min_stack();
  ThreadId id = ThreadId::new_();
  Option<String> copy;
  Option<ThreadNameString> name;
  if (name_.is_some()) {
    copy = name_.unwrap_unchecked().clone();
    name = ThreadNameString::from(std::move(name_).unwrap_unchecked(), loc);
  }
  Thread thread = Thread::new_(id, std::move(name));
  Option<ChildSpawnHooks> hooks;
  if (!no_hooks_) hooks = run_spawn_hooks(thread);
  return detail::Prepared{stack, std::move(thread), std::move(hooks), std::move(copy)};
}

}  // namespace ktl::thread
