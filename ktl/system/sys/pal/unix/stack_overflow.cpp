#include "ktl/system/sys/pal/unix/stack_overflow.hpp"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/fmt/types.hpp"
#include "ktl/heap/alloc.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/panicking/fatal.hpp"
#include "ktl/system/sys/pal/unix/main_stack.hpp"
#include "ktl/system/sys/stdio/stderr_raw.hpp"
#include "ktl/system/internal/sync/mutex/futex.hpp"
#include "ktl/system/thread/thread.hpp"

namespace ktl::sys::pal::unix::stack_overflow {

namespace {

std::atomic<usize> PAGE_SIZE{0};
std::atomic<bool> NEED_ALTSTACK{false};
std::atomic<void*> MAIN_ALTSTACK{nullptr};

constexpr usize SIGSTKSZ_MIN = 8192;

void assert_zero(int r, Location loc = Location::caller()) {
  if (r != 0) [[unlikely]] {
    int zero = 0;
    panicking::assert_failed_inner(panicking::AssertKind::Eq, &r, &fmt::detail::debug_erased<int>, &zero,
                                   &fmt::detail::debug_erased<int>, nullptr, loc);
  }
}

// The thread key: the address of its errno, unique among live threads and
// obtainable inside a signal handler.
usize current_key() { return reinterpret_cast<usize>(&errno); }

}  // namespace

// --- The registry ---

namespace thread_info {

namespace {

// One record; trivially copyable so the array can move with memmove.
struct Entry {
  usize key;
  usize start, end;  // guard range
  u8* name;          // owned copy, or null
  usize name_len;
};

// Sorted by key. Read only with SPIN_LOCK held; written with LOCK and then
// SPIN_LOCK held. Never destroyed: threads may deregister during exit.
struct Registry {
  Entry* ptr;
  usize len;
  usize cap;
};
constinit Registry THREAD_INFO{nullptr, 0, 0};
constinit sync::Mutex LOCK;
std::atomic<usize> SPIN_LOCK{0};  // 0 free, else the holder's key

// The index of `key`, or where it would go.
usize position(usize key, bool* found) {
  usize lo = 0, hi = THREAD_INFO.len;
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    if (THREAD_INFO.ptr[mid].key < key) lo = mid + 1;
    else hi = mid;
  }
  *found = lo < THREAD_INFO.len && THREAD_INFO.ptr[lo].key == key;
  return lo;
}

void free_name(Entry& e) {
  if (e.name != nullptr) __tova_dealloc(e.name, e.name_len == 0 ? 1 : e.name_len, 1);
  e.name = nullptr;
}

// Runs `f` with both locks held by this thread.
template <class F>
void write_locked(F&& f) {
  usize key = current_key();
  LOCK.lock();
  for (;;) {
    usize expected = 0;
    if (SPIN_LOCK.compare_exchange_weak(expected, key, std::memory_order_acquire, std::memory_order_relaxed))
      break;
    if (expected == key)
      panicking::panic("internal error: entered unreachable code: the thread info setup logic isn't recursive");
    // Only a signal handler on another thread can hold it, briefly.
    __builtin_ia32_pause();
  }
  f(key);
  SPIN_LOCK.store(0, std::memory_order_release);
  LOCK.unlock();
}

}  // namespace

void set_current_info(usize start, usize end, Option<str> name) {
  // Allocate outside the spin lock where possible.
  u8* copy = nullptr;
  usize n = 0;
  if (name.is_some()) {
    n = name.unwrap_unchecked().len();
    copy = static_cast<u8*>(alloc::exchange_malloc(n == 0 ? 1 : n, 1));
    if (n != 0) ::memcpy(copy, name.unwrap_unchecked().as_ptr(), n);
  }
  write_locked([&](usize key) {
    bool found;
    usize i = position(key, &found);
    Entry e{key, start, end, copy, n};
    if (found) {
      free_name(THREAD_INFO.ptr[i]);
      THREAD_INFO.ptr[i] = e;
      return;
    }
    if (THREAD_INFO.len == THREAD_INFO.cap) {
      usize cap = THREAD_INFO.cap == 0 ? 8 : THREAD_INFO.cap * 2;
      void* p = THREAD_INFO.cap == 0 ? __tova_alloc(cap * sizeof(Entry), alignof(Entry))
                                     : __tova_realloc(THREAD_INFO.ptr, THREAD_INFO.cap * sizeof(Entry),
                                                      alignof(Entry), cap * sizeof(Entry));
      if (p == nullptr)
        alloc::handle_alloc_error(alloc::Layout::from_size_align_unchecked(cap * sizeof(Entry), alignof(Entry)));
      THREAD_INFO.ptr = static_cast<Entry*>(p);
      THREAD_INFO.cap = cap;
    }
    ::memmove(THREAD_INFO.ptr + i + 1, THREAD_INFO.ptr + i, (THREAD_INFO.len - i) * sizeof(Entry));
    THREAD_INFO.ptr[i] = e;
    THREAD_INFO.len += 1;
  });
}

void delete_current_info() {
  Entry gone{0, 0, 0, nullptr, 0};
  write_locked([&](usize key) {
    bool found;
    usize i = position(key, &found);
    if (!found) return;
    gone = THREAD_INFO.ptr[i];
    ::memmove(THREAD_INFO.ptr + i, THREAD_INFO.ptr + i + 1, (THREAD_INFO.len - i - 1) * sizeof(Entry));
    THREAD_INFO.len -= 1;
  });
  free_name(gone);
}

namespace {

constexpr u64 SPIN_LIMIT = 10'000'000;

// In the signal handler: `f` gets the calling thread's record (or null)
// with the spin lock held; the lock is released when `f` returns.
template <class F>
void with_current_info(F&& f) {
  usize key = current_key();
  for (u64 attempt = 0;; ++attempt) {
    usize expected = 0;
    if (SPIN_LOCK.compare_exchange_weak(expected, key, std::memory_order_acquire, std::memory_order_relaxed))
      break;
    if (expected == key)
      panicking::fatal::rtabort("a thread received SIGSEGV while modifying its stack overflow information");
    if (attempt == SPIN_LIMIT) {
      sys::stdio::StderrRaw err;
      (void)err.write_str("deadlock in SIGSEGV handler");
      f(static_cast<const Entry*>(nullptr));
      return;
    }
    __builtin_ia32_pause();
  }
  bool found;
  usize i = position(key, &found);
  f(found ? &THREAD_INFO.ptr[i] : nullptr);
  SPIN_LOCK.store(0, std::memory_order_release);
}

}  // namespace
}  // namespace thread_info

// --- The handler ---

namespace {

struct StackOverflowReport {
  str name;
  u64 tid;
};

void signal_handler(int signum, siginfo_t* info, void*) {
  // A non-positive si_code: sent by kill, sigqueue or tgkill, not raised by a
  // fault. si_addr then holds the sender's ids, not an address.
  bool sent = info->si_code <= 0;
  usize addr = sent ? 0 : reinterpret_cast<usize>(info->si_addr);
  if (addr != 0) {
    thread_info::with_current_info([addr](const thread_info::Entry* e) {
      if (e == nullptr || addr < e->start || addr >= e->end) return;
      str name = e->name != nullptr ? str::from_utf8_unchecked(e->name, e->name_len) : str("<unknown>");
      u64 tid = thread::current_os_id();
      u8 buf[256];
      panicking::fatal::FixedBuf fixed(buf, sizeof buf);
      if (ktl::write(fixed, "\nthread '{}' ({}) has overflowed its stack\n", name, tid).is_ok()) {
        sys::stdio::write_stderr_once(buf, fixed.len());
      } else {
        sys::stdio::StderrRaw err;
        (void)ktl::write(err, "\nthread '{}' ({}) has overflowed its stack\n", name, tid);
      }
      panicking::fatal::rtabort("stack overflow");
    });
  }
  // Not an overflow: the default action, which the faulting instruction
  // meets when it runs again. A sent signal happens only once, so it is sent
  // again; it stays pending until this handler returns, then kills the
  // process as it would have without the handler.
  struct sigaction dfl;
  ::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  ::sigaction(signum, &dfl, nullptr);
  if (sent) ::raise(signum);
}

// The main thread's guard range: the page below its lowest stack address
// (the address pthread_getattr_np gives, found without its cost).
Option<std::pair<usize, usize>> main_guard_range(usize page) {
  if (page == 0) panicking::panic_const_rem_by_zero();
  Option<usize> low = main_stack::lowest_address(page);
  if (low.is_none()) return None;
  usize start = low.unwrap_unchecked();
  usize rem = start % page;
  if (rem != 0) start += page - rem;
  return std::pair<usize, usize>(start - page, start);
}

// A spawned thread's guard range: a guard's size below and above the
// stack start (glibc puts the guard below it; both sides count).
Option<std::pair<usize, usize>> thread_guard_range() {
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return None;
  size_t guard = 0;
  assert_zero(::pthread_attr_getguardsize(&attr, &guard));
  if (guard == 0) panicking::panic("there is no guard page");
  void* stackaddr = nullptr;
  size_t size = 0;
  assert_zero(::pthread_attr_getstack(&attr, &stackaddr, &size));
  assert_zero(::pthread_attr_destroy(&attr));
  usize start = reinterpret_cast<usize>(stackaddr);
  return std::pair<usize, usize>(start - guard, start + guard);
}

// Maps and installs an alternate stack; its lowest page is a guard.
void* get_stack() {
  usize page = PAGE_SIZE.load(std::memory_order_relaxed);
  usize size = sigstack_size();
  void* map = ::mmap64(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) ktl::panic("failed to allocate an alternative stack: {}", io::Error::last_os_error());
  if (::mprotect(map, page, PROT_NONE) != 0)
    ktl::panic("failed to set up alternative stack guard page: {}", io::Error::last_os_error());
  void* stack = static_cast<u8*>(map) + page;
  stack_t ss;
  ss.ss_sp = stack;
  ss.ss_flags = 0;
  ss.ss_size = size;
  ::sigaltstack(&ss, nullptr);
  return stack;
}

}  // namespace

usize sigstack_size() {
  unsigned long min = ::getauxval(AT_MINSIGSTKSZ);
  return min > SIGSTKSZ_MIN ? static_cast<usize>(min) : SIGSTKSZ_MIN;
}

void init() {
  usize page = static_cast<usize>(::sysconf(_SC_PAGESIZE));
  PAGE_SIZE.store(page, std::memory_order_relaxed);
  Option<std::pair<usize, usize>> guard = main_guard_range(page);
  for (int sig : {SIGSEGV, SIGBUS}) {
    struct sigaction current;
    ::memset(&current, 0, sizeof current);
    ::sigaction(sig, nullptr, &current);
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    if (!NEED_ALTSTACK.load(std::memory_order_relaxed)) {
      NEED_ALTSTACK.store(true, std::memory_order_release);
      // The main thread's stack and record live until clean-up.
      MAIN_ALTSTACK.store(make_handler(true, None).into_raw(), std::memory_order_relaxed);
      if (guard.is_some())
        thread_info::set_current_info(guard.unwrap_unchecked().first, guard.unwrap_unchecked().second, str("main"));
    }
    struct sigaction action;
    ::memset(&action, 0, sizeof action);
    action.sa_sigaction = &signal_handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
}

void cleanup() { drop_handler(MAIN_ALTSTACK.exchange(nullptr, std::memory_order_relaxed)); }

Handler make_handler(bool main_thread, Option<str> name) {
  if (!NEED_ALTSTACK.load(std::memory_order_acquire)) return Handler(nullptr);
  if (!main_thread) {
    Option<std::pair<usize, usize>> guard = thread_guard_range();
    if (guard.is_some())
      thread_info::set_current_info(guard.unwrap_unchecked().first, guard.unwrap_unchecked().second, name);
  }
  stack_t current;
  ::memset(&current, 0, sizeof current);
  ::sigaltstack(nullptr, &current);
  if ((current.ss_flags & SS_DISABLE) != 0) return Handler(get_stack());
  return Handler(nullptr);
}

void drop_handler(void* data) {
  if (data != nullptr) {
    usize page = PAGE_SIZE.load(std::memory_order_relaxed);
    usize size = sigstack_size();
    stack_t ss;
    ss.ss_sp = nullptr;
    ss.ss_flags = SS_DISABLE;
    ss.ss_size = size;
    ::sigaltstack(&ss, nullptr);
    ::munmap(static_cast<u8*>(data) - page, size + page);
  }
  thread_info::delete_current_info();
}

}  // namespace ktl::sys::pal::unix::stack_overflow
