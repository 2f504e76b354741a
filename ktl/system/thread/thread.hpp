// Thread handles: identity, optional name and the parker of one thread,
// shared through an atomic reference count; and the per-thread "current
// thread" slot.
//
//   ktl::thread::Thread me = ktl::thread::current();
//   me.name();                  // Some("main") on the main thread
//   ktl::thread::Thread other = me.clone();
//   other.unpark();             // from any thread; me.park() returns
//   ktl::println("{:?}", me);   // Thread { id: ThreadId(1), name: Some("main"), .. }
#pragma once
#include "ktl/foundation/internal/atomic.hpp"
#include <cstddef>
#include <utility>

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/foundation/time/duration.hpp"
#include "ktl/heap/ffi/c_string.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/system/internal/sync/thread_parking/futex.hpp"
#include "ktl/system/thread/current.hpp"

namespace ktl::thread {

// A thread's name: owned, NUL-terminated, valid UTF-8.
class KTL_API ThreadNameString {
 public:
  // Panics with "thread name may not contain interior null bytes: "
  // followed by the NulError's Debug form.
  static ThreadNameString from(String name, Location loc = Location::caller());
  str as_str() const { return str::from_utf8_unchecked(inner_.as_ptr(), inner_.count_bytes()); }
  ffi::CStr as_cstr() const { return inner_.as_c_str(); }

 private:
  explicit ThreadNameString(ffi::CString c) : inner_(std::move(c)) {}
  ffi::CString inner_;
};

namespace detail {
// The shared record a Thread points at.
struct ThreadInner {
  ThreadId id;
  Option<ThreadNameString> name;
  mutable sys::sync::Parker parker;  // parked on through shared handles
};
// The allocation: the count, then the record.
struct ThreadCounted {
  ktl::Atomic<usize> strong;
  alignas(ThreadInner) unsigned char inner[sizeof(ThreadInner)];
  ThreadInner& get() { return *std::launder(reinterpret_cast<ThreadInner*>(inner)); }
};
static_assert(offsetof(ThreadCounted, inner) == sizeof(ktl::Atomic<usize>));
[[noreturn]] KTL_API KTL_COLD void refcount_overflow();
}  // namespace detail

// A handle to a thread: its id, its name, and unpark.
class KTL_API Thread {
 public:
  // A handle for a thread with identity `id` and an optional name.
  static Thread new_(ThreadId id, Option<ThreadNameString> name);
  static Thread new_unnamed(ThreadId id) { return new_(id, None); }

  // Takes over `o`'s reference; `o` is then empty and must only be destroyed or assigned.
  Thread(Thread&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  // Drops this handle's reference first, then takes over `o`'s.
  Thread& operator=(Thread&& o) noexcept {
    if (this != &o) {
      release();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { release(); }

  // Another handle to the same thread. An overflowing count aborts.
  Thread clone() const {
    if (p_->strong.fetch_add(1, ktl::MemoryOrder::relaxed) > static_cast<usize>(INT64_MAX))
      [[unlikely]]
      detail::refcount_overflow();
    return Thread(p_);
  }

  // The thread's identity, unique for the life of the process.
  ThreadId id() const { return inner().id; }
  // The stored name; "main" for the main thread; otherwise none.
  Option<str> name() const;
  // The same with its NUL terminator.
  Option<ffi::CStr> cname() const;

  // Wakes the thread if it is parked, or makes its next park return at
  // once. Callable from any thread.
  void unpark() const { inner().parker.unpark(); }
  // Parks on this handle's parker. Only the thread it names may call these.
  void park() const { inner().parker.park(); }
  void park_timeout(time::Duration timeout) const { inner().parker.park_timeout(timeout); }

  // The raw form: a pointer to the record, owning one reference.
  const detail::ThreadInner* into_raw() && {
    const detail::ThreadInner* r = &p_->get();
    p_ = nullptr;
    return r;
  }
  const detail::ThreadInner* into_raw(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // Takes back a reference given up with into_raw.
  static Thread from_raw(const detail::ThreadInner* raw) {
    auto* bytes = reinterpret_cast<unsigned char*>(const_cast<detail::ThreadInner*>(raw));
    return Thread(reinterpret_cast<detail::ThreadCounted*>(bytes - offsetof(detail::ThreadCounted, inner)));
  }
  // A new reference to the record `raw` points at, leaving that one in place.
  static Thread clone_from_raw(const detail::ThreadInner* raw) {
    Thread t = from_raw(raw);
    Thread c = t.clone();
    (void)std::move(t).into_raw();
    return c;
  }

  // The shared record (borrowed) behind every handle to this thread.
  const detail::ThreadInner& inner() const { return p_->get(); }
  friend bool ptr_eq(const Thread& a, const Thread& b) { return a.p_ == b.p_; }

 private:
  explicit Thread(detail::ThreadCounted* p) : p_(p) {}
  void release() {
    if (p_ == nullptr) return;
    if (p_->strong.fetch_sub(1, ktl::MemoryOrder::release) == 1) destroy(p_);
    p_ = nullptr;
  }
  static void destroy(detail::ThreadCounted* p);
  detail::ThreadCounted* p_;
};

// --- The current-thread slot ---

namespace detail {
// NONE (0): not set yet; BUSY (1): being created; DESTROYED (2): released at
// thread exit; anything larger: the raw form of this thread's handle, which
// the slot owns one reference of.
inline constexpr usize NONE = 0;
inline constexpr usize BUSY = 1;
inline constexpr usize DESTROYED = 2;
extern KTL_API thread_local constinit usize CURRENT;
KTL_API KTL_COLD Thread init_current(usize state, Location loc);
}  // namespace detail

// A handle to the calling thread, created (unnamed, with this thread's
// identity) on first use. Panics with "use of ktl::thread::current() is not
// possible after the thread's local data has been destroyed" during thread
// exit, after the handle was released.
inline Thread current(Location loc = Location::caller()) {
  usize v = detail::CURRENT;
  if (v > detail::DESTROYED) [[likely]]
    return Thread::clone_from_raw(reinterpret_cast<const detail::ThreadInner*>(v));
  return detail::init_current(v, loc);
}
// As current, but after the handle was released gives a fresh unnamed
// handle with this thread's identity (not stored).
KTL_API Thread current_or_unnamed();
// Stores `thread` as the calling thread's handle. Gives it back when a
// handle is already stored or its identity differs from this thread's.
KTL_API Result<void, Thread> set_current(Thread thread);
// The calling thread's name as panic messages show it, without creating a
// handle: the stored name, "main" for the main thread, otherwise none.
KTL_API Option<str> current_name();
// The kernel's id of the calling thread.
KTL_API u64 current_os_id();

}  // namespace ktl::thread

namespace ktl::fmt {
// Thread { id: ThreadId(N), name: Some("x"), .. }
template <>
struct KTL_API Debug<thread::Thread> {
  static Result fmt(const thread::Thread& t, Formatter& f);
};
template <>
struct Debug<thread::ThreadNameString> {
  static Result fmt(const thread::ThreadNameString& n, Formatter& f) { return Debug<str>::fmt(n.as_str(), f); }
};
}  // namespace ktl::fmt
