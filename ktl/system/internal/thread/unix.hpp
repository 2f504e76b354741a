// Native threads on pthreads, sleeping, yielding and the parallelism
// query. The portable layer (ktl/system/thread/) builds on these.
//
//   using namespace ktl::sys::thread;
//   auto t = Thread::new_(64 * 1024, ktl::None, ktl::Box<ThreadMain>::make<MyMain>());
//   std::move(t).unwrap().join();
//   sleep(ktl::time::Duration::from_millis(5));
//   ktl::usize n = available_parallelism().unwrap().get();
#pragma once
#include "ktl/foundation/ffi/c_str.hpp"
#include "ktl/foundation/num/nonzero.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/time/duration.hpp"
#include "ktl/heap/box.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/internal/pal/unix/time.hpp"

// The C library's attribute record; only sys/ fills it.
union pthread_attr_t;

namespace ktl::sys::thread {

// Stacks of threads whose builder names no size, unless TOVA_MIN_STACK does.
inline constexpr usize DEFAULT_MIN_STACK_SIZE = 2 * 1024 * 1024;
// The smallest stack when the C library cannot tell.
inline constexpr usize PTHREAD_STACK_MIN_FALLBACK = 16384;
// The kernel keeps 15 bytes of a thread's name (and a NUL).
inline constexpr usize TASK_COMM_LEN = 16;

// What a new thread runs.
class KTL_API ThreadMain {
 public:
  virtual void call() = 0;
  virtual ~ThreadMain() = default;
};
using BoxMain = Box<ThreadMain>;

class Thread;
}  // namespace ktl::sys::thread

// The library entry points behind the inline thread-handle code.
namespace ktl::thread::detail {
// Thread::new_.
KTL_API io::Result<sys::thread::Thread> spawn_native(usize stack, Option<String> name,
                                                     sys::thread::BoxMain main);
// pthread_join (`join`; panics with "failed to join thread: " and the error)
// or pthread_detach of the thread `id`.
KTL_API void release_native(u64 id, bool join);
}  // namespace ktl::thread::detail

namespace ktl::sys::thread {

// A pthread that is either joined or detached when its owner goes.
class KTL_API Thread {
 public:
  // Starts a thread with at least `stack` bytes of stack running `main`.
  // `name` is what the stack-overflow report calls it. InvalidInput
  // "invalid stack size" when no stack size is accepted; the error of
  // pthread_create otherwise.
  static io::Result<Thread> new_(usize stack, Option<String> name, BoxMain main);

  Thread(Thread&& o) noexcept : id_(o.id_), owned_(o.owned_) { o.owned_ = false; }
  Thread& operator=(Thread&&) = delete;
  Thread(const Thread&) = delete;
  // Detaches a thread that was not joined.
  ~Thread() {
    if (owned_) ::ktl::thread::detail::release_native(id_, false);
  }

  // pthread_join; panics with "failed to join thread: " and the error.
  void join() && {
    owned_ = false;
    ::ktl::thread::detail::release_native(id_, true);
  }
  u64 id() const { return id_; }
  // Gives up the handle without detaching.
  u64 into_id() && {
    owned_ = false;
    return id_;
  }

  // Names the calling thread: at most 15 bytes of `name`, cut at a byte
  // count. Errors are ignored.
  static void set_name(ffi::CStr name);

 private:
  explicit Thread(u64 id) : id_(id), owned_(true) {}
  u64 id_;  // a pthread_t
  bool owned_;
};

// The smallest stack pthread accepts with default attributes
// (__pthread_get_minstack when the C library has it, looked up once).
KTL_API usize min_stack_size(const union pthread_attr_t* attr);

// Sleeps for the whole of `dur`, resuming after signal handlers.
KTL_API void sleep(time::Duration dur);
// Sleeps until the CLOCK_MONOTONIC time `deadline`.
KTL_API void sleep_until(const pal::unix::Timespec& deadline);
// sched_yield, result ignored.
KTL_API void yield_now();

// How many threads can run in parallel: the affinity mask (or the online
// processors) limited by the cgroup CPU quota.
KTL_API io::Result<num::NonZero<usize>> available_parallelism();

namespace cgroups {
// "No limit".
inline constexpr usize NO_LIMIT = ~usize{0};
// The process's CPU quota in whole CPUs (possibly 0), or NO_LIMIT. Every
// file is looked up under `root` ("" for the real /proc and /sys); nothing
// here fails.
KTL_API usize quota(str root = "");
// The quota along a cgroup v2 group path (relative, no leading '/').
KTL_API usize quota_v2(str root, Slice<const u8> group_path);
// The quota along a cgroup v1 group path.
KTL_API usize quota_v1(str root, Slice<const u8> group_path);
// The v1 "cpu" controller's mount point (with `root` in front) and the
// group path inside it, from /proc/self/mountinfo.
struct MountPoint {
  Vec<u8> mount;
  Vec<u8> group;
};
KTL_API Option<MountPoint> find_mountpoint(str root, Slice<const u8> group_path);
}  // namespace cgroups

// The parallelism with `quota` as the cgroup limit (available_parallelism
// passes cgroups::quota()).
KTL_API io::Result<num::NonZero<usize>> available_parallelism_with_quota(usize quota);

}  // namespace ktl::sys::thread
