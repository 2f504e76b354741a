#include "ktl/system/internal/thread/unix.hpp"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/fmt/types.hpp"
#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/heap/alloc.hpp"
#include "ktl/system/sys/pal/unix/os.hpp"
#include "ktl/system/sys/pal/unix/stack_overflow.hpp"
#include "ktl/system/sys/pal/unix/weak.hpp"

// The header keeps pthread_t as a u64 so that public headers need no <pthread.h>.
static_assert(std::is_same_v<pthread_t, ktl::u64>);

namespace ktl::sys::thread {

namespace {

// "assertion `left == right` failed[: message]" for the C library's
// contract checks.
[[noreturn]] KTL_COLD void assert_eq_failed(int left, int right, const fmt::Arguments* message,
                                           Location loc) {
  panicking::assert_failed_inner(panicking::AssertKind::Eq, &left, &fmt::detail::debug_erased<int>,
                                 &right, &fmt::detail::debug_erased<int>, message, loc);
}
inline void assert_eq(int left, int right, Location loc = Location::caller()) {
  if (left != right) [[unlikely]]
    assert_eq_failed(left, right, nullptr, loc);
}

// What the new thread is handed: the closure and its name.
struct ThreadData {
  BoxMain main;
  Option<String> name;
};

// The closure call of every spawned thread, in one place.
[[gnu::noinline]] void call_thread_main(ThreadMain& main) { main.call(); }

// A panic escaping from here cannot unwind past the C frame: the process ends.
extern "C" void* thread_start(void* p) noexcept {
  ThreadData* data = static_cast<ThreadData*>(p);
  {
    Option<str> name;
    // A view into data->name, so `data` must be destroyed after the handler's block has closed.
    if (data->name.is_some()) name = data->name.unwrap_unchecked().as_str();
    pal::unix::stack_overflow::Handler handler = pal::unix::stack_overflow::make_handler(false, name);
    call_thread_main(*data->main);
    // Moved into the block so that the closure's captures are destroyed while the stack overflow
    // handler is still in place.
    BoxMain dropped = std::move(data->main);
  }  // the closure goes first, then the handler
  data->~ThreadData();
  alloc::box_free(data, sizeof(ThreadData), alignof(ThreadData));
  return nullptr;
}

void free_data(ThreadData* data) {
  data->~ThreadData();
  alloc::box_free(data, sizeof(ThreadData), alignof(ThreadData));
}

constinit pal::unix::weak::DlsymWeak<size_t(const pthread_attr_t*)> MINSTACK("__pthread_get_minstack");

constexpr io::SimpleMessage INVALID_STACK_SIZE{io::ErrorKind::InvalidInput, "invalid stack size"};

}  // namespace

// Where the C library has `__pthread_get_minstack`, its answer also allows for thread-local
// storage; otherwise the fixed fallback serves.
usize min_stack_size(const pthread_attr_t* attr) {
  Option<size_t (*)(const pthread_attr_t*)> f = MINSTACK.get();
  if (f.is_some()) return f.unwrap_unchecked()(attr);
  return PTHREAD_STACK_MIN_FALLBACK;
}

io::Result<Thread> Thread::new_(usize stack, Option<String> name, BoxMain main) {
  void* mem = alloc::exchange_malloc(sizeof(ThreadData), alignof(ThreadData));
  ThreadData* data = ::new (mem) ThreadData{std::move(main), std::move(name)};

  pthread_attr_t attr;
  assert_eq(::pthread_attr_init(&attr), 0);
  usize min = min_stack_size(&attr);
  usize size = stack > min ? stack : min;
  int r = ::pthread_attr_setstacksize(&attr, size);
  if (r != 0) {
    assert_eq(r, EINVAL);
    // Some C libraries want a whole number of pages.
    usize page = static_cast<usize>(::sysconf(_SC_PAGESIZE));
    // Rounds up, relying on the page size being a power of two: 20000 with 4096-byte pages becomes
    // 20480. A huge size wraps to a smaller number, which the next test catches.
    usize rounded = (size + page - 1) & ~(page - 1);
    if (rounded < size || ::pthread_attr_setstacksize(&attr, rounded) != 0) {
      assert_eq(::pthread_attr_destroy(&attr), 0);
      free_data(data);
      return Err(io::Error(io::ConstError(INVALID_STACK_SIZE)));
    }
  }
  pthread_t id;
  // After success the new thread may already have freed `data`, so it is not touched again; after
  // failure no thread ran and it is freed here.
  int created = ::pthread_create(&id, &attr, &thread_start, data);
  assert_eq(::pthread_attr_destroy(&attr), 0);
  if (created != 0) {
    free_data(data);
    return Err(io::Error::from_raw_os_error(created));
  }
  return Ok(Thread(id));
}


void Thread::set_name(ffi::CStr name) {
  char buf[TASK_COMM_LEN] = {};
  usize n = name.count_bytes();
  // Linux rejects a longer name instead of shortening it, so cut it here; the zeroed buffer
  // supplies the terminator.
  if (n > TASK_COMM_LEN - 1) n = TASK_COMM_LEN - 1;
  if (n != 0) ::memcpy(buf, name.as_ptr(), n);
  (void)::pthread_setname_np(::pthread_self(), buf);
}

// Seconds beyond INT64_MAX are slept in portions. An interrupted nanosleep writes the time left
// into `ts`, which is added back: 5 s interrupted after 2 goes round again with 3. A zero duration
// makes no system call.
void sleep(time::Duration dur) {
  u64 secs = dur.as_secs();
  long nsecs = static_cast<long>(dur.subsec_nanos());
  while (secs > 0 || nsecs > 0) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(secs < static_cast<u64>(INT64_MAX) ? secs : static_cast<u64>(INT64_MAX));
    secs -= static_cast<u64>(ts.tv_sec);
    ts.tv_nsec = nsecs;
    if (::nanosleep(&ts, &ts) == -1) {
      assert_eq(pal::unix::os::errno_(), EINTR);
      secs += static_cast<u64>(ts.tv_sec);
      nsecs = ts.tv_nsec;
    } else {
      nsecs = 0;
    }
  }
}

void sleep_until(const pal::unix::Timespec& deadline) {
  timespec ts = deadline.to_timespec();
  for (;;) {
    int r = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    if (r == 0) return;
    // The deadline is absolute, so a retry after a signal needs no remaining time.
    if (r == EINTR) continue;
    static constexpr str MESSAGE[] = {
        "timespec is in range,\n                         clockid is valid and kernel should support it"};
    fmt::Arguments msg = fmt::Arguments::new_const(Slice<const str>(MESSAGE, 1));
    assert_eq_failed(r, 0, &msg, Location::caller());
  }
}

void yield_now() { (void)::sched_yield(); }

io::Result<num::NonZero<usize>> available_parallelism_with_quota(usize quota) {
  // Less than one CPU of quota arrives as 0; raising it keeps the minimum below fit for NonZero.
  if (quota == 0) quota = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the CPUs this thread may run on: 8 with a quota of 2 gives 2. If the
  // call fails or counts none, the number of CPUs online is used.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    usize count = static_cast<usize>(CPU_COUNT(&set));
    if (count != 0) return Ok(num::NonZero<usize>::new_unchecked(count < quota ? count : quota));
  }
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n == -1) return Err(io::Error::last_os_error());
  if (n == 0) return Err(io::Error(io::Error::UNKNOWN_THREAD_COUNT));
  usize c = static_cast<usize>(n);
  return Ok(num::NonZero<usize>::new_unchecked(c < quota ? c : quota));
}

io::Result<num::NonZero<usize>> available_parallelism() {
  return available_parallelism_with_quota(cgroups::quota());
}

}  // namespace ktl::sys::thread

namespace ktl::thread::detail {

io::Result<sys::thread::Thread> spawn_native(usize stack, Option<String> name, sys::thread::BoxMain main) {
  return sys::thread::Thread::new_(stack, std::move(name), std::move(main));
}

void release_native(u64 id, bool join) {
  if (!join) {
    (void)::pthread_detach(id);
    return;
  }
  int r = ::pthread_join(id, nullptr);
  if (r != 0) ktl::panic("failed to join thread: {}", io::Error::from_raw_os_error(r));
}

}  // namespace ktl::thread::detail
