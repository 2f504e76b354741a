#include "ktl/system/thread/current.hpp"
#include <atomic>

#include "ktl/system/panicking/fatal.hpp"
#include "ktl/system/sys/pal/unix/weak.hpp"
#include "ktl/system/sys/thread_local/guard.hpp"
#include "ktl/system/thread/thread.hpp"

namespace ktl::thread {

namespace id {
constinit Atomic<u64> COUNTER{0};
thread_local constinit u64 ID = 0;

ThreadId init_id() {
  ThreadId v = ThreadId::new_();
  ID = v.as_u64();
  return v;
}
}  // namespace id

ThreadId ThreadId::new_() {
  u64 last = id::COUNTER.load(std::memory_order_relaxed);
  for (;;) {
    if (last == ~u64{0})
      panicking::panic("failed to generate unique thread ID: bitspace exhausted");
    // A failed exchange reloads last, so the limit is tested again on each retry. Counter 0 yields
    // id 1.
    if (id::COUNTER.compare_exchange_weak(last, last + 1, std::memory_order_relaxed,
                                          std::memory_order_relaxed))
      return ThreadId(last + 1);
  }
}

namespace detail {

thread_local constinit usize CURRENT = NONE;

Thread init_current(usize state, Location loc) {
  if (state == NONE) {
    CURRENT = BUSY;
    ThreadId id = current_id();
    Thread t = Thread::new_unnamed(id);  // allocates: a re-entry sees BUSY
    sys::thread_local_::guard::enable();
    // The slot owns this clone until drop_current turns the pointer back into a Thread.
    CURRENT = reinterpret_cast<usize>(std::move(t.clone()).into_raw());
    return t;
  }
  if (state == BUSY)
    panicking::fatal::rtabort(
        "\nAttempted to access thread-local data while allocating said data.\n"
        "Do not access functions that allocate in the global allocator!\n"
        "This is a bug in the global allocator.\n");
  panicking::panic(
      "use of ktl::thread::current() is not possible after the thread's local data has been "
      "destroyed",
      loc);
}

}  // namespace detail

using namespace detail;

Thread current_or_unnamed() {
  usize v = CURRENT;
  if (v > DESTROYED) return Thread::clone_from_raw(reinterpret_cast<const detail::ThreadInner*>(v));
  // The handle is gone but the cached id remains, so each call builds a new unnamed handle with
  // that id and stores nothing.
  if (v == DESTROYED) return Thread::new_unnamed(current_id());
  return init_current(v, Location::caller());
}

Result<void, Thread> set_current(Thread thread) {
  if (CURRENT != NONE) return Err(std::move(thread));
  u64 cached = id::ID;
  // An id already in use on this thread cannot change: with 7 cached, a handle with id 9 is handed
  // back as the error.
  if (cached != 0 && cached != thread.id().as_u64()) return Err(std::move(thread));
  if (cached == 0) id::ID = thread.id().as_u64();
  sys::thread_local_::guard::enable();
  CURRENT = reinterpret_cast<usize>(std::move(thread).into_raw());
  return Ok();
}

void drop_current() {
  usize v = CURRENT;
  if (v <= DESTROYED) return;
  // Marked before the handle is released, so code running during the release no longer finds the
  // old pointer.
  CURRENT = DESTROYED;
  Thread dropped = Thread::from_raw(reinterpret_cast<const detail::ThreadInner*>(v));
}

u64 current_os_id() { return static_cast<u64>(sys::pal::unix::weak::gettid()); }

}  // namespace ktl::thread
