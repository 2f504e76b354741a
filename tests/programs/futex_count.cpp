// Counts the futex system calls the locks make: this program's `syscall`
// interposes the C library's for libktl.so and forwards to it.
#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "ktl/system/sync/once.hpp"
#include "ktl/system/sync/poison/condvar.hpp"
#include "ktl/system/sync/poison/mutex.hpp"
#include "ktl/system/sync/poison/rwlock.hpp"
#include "ktl/system/internal/sync/mutex/futex.hpp"
#include "ktl/system/internal/sync/rwlock/futex.hpp"

// Atomic because in "handoff" two threads pass through the counter.
static std::atomic<int> g_wait{0}, g_wake{0};
// The calling thread's own wakes.
static thread_local int t_wake = 0;

extern "C" long syscall(long number, ...) {
  va_list ap;
  va_start(ap, number);
  // The number of arguments is not known here, so six, the kernel's maximum, are read and
  // forwarded.
  long a[6];
  for (long& x : a) x = va_arg(ap, long);
  va_end(ap);
  if (number == SYS_futex) {
    // Private and shared futex calls differ by this flag; masking it lets both match. Any
    // operation other than FUTEX_WAKE counts as a wait.
    int op = static_cast<int>(a[1]) & ~FUTEX_PRIVATE_FLAG;
    if (op == FUTEX_WAKE) {
      ++g_wake;
      ++t_wake;
    }
    else ++g_wait;
  }
  using Fn = long (*)(long, ...);
  // RTLD_NEXT skips this program's own definition; calling syscall by name here would recurse.
  static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "syscall"));
  return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

static ktl::sys::sync::Mutex RAW;

int main(int argc, char** argv) {
  const char* what = argc > 1 ? argv[1] : "";
  if (strcmp(what, "uncontended") == 0) {
    ktl::sync::Mutex<int> m(0);
    ktl::sync::RwLock<int> l(0);
    ktl::sync::Once once;
    for (int i = 0; i < 1000; ++i) {
      *m.lock().unwrap() += 1;
      (void)*l.read().unwrap();
      *l.write().unwrap() += 1;
      once.call_once([] {});
    }
    printf("wait %d wake %d\n", g_wait.load(), g_wake.load());
  } else if (strcmp(what, "handoff") == 0) {
    // Held first, so the second thread has to block. The loop below waits until that thread has
    // marked the lock CONTENDED, otherwise the unlock could come too early to need a wake.
    RAW.lock();
    pthread_t t;
    pthread_create(&t, nullptr, [](void*) -> void* {
      RAW.lock();
      RAW.unlock();
      return nullptr;
    }, nullptr);
    while (RAW.futex.load() != ktl::sys::sync::Mutex::CONTENDED) usleep(100);
    // Uses the per-thread count, because the second thread's own unlock may also wake and would
    // blur the total.
    int before = t_wake;
    RAW.unlock();
    int by_unlock = t_wake - before;
    pthread_join(t, nullptr);
    printf("unlock wakes %d, state %u\n", by_unlock, RAW.futex.load());
  } else if (strcmp(what, "readers_waiting") == 0) {
    ktl::sys::sync::RwLock l;
    // The state is set by hand with no thread asleep, so the count shows what read_unlock does
    // when only the readers' bit is left.
    l.state.store(1 | ktl::sys::sync::RwLock::READERS_WAITING);
    l.read_unlock();
    ktl::sys::sync::RwLock w;
    w.write();
    w.write_unlock();
    printf("wait %d wake %d\n", g_wait.load(), g_wake.load());
  } else if (strcmp(what, "condvar") == 0) {
    ktl::sync::Condvar cv;
    cv.notify_one();
    cv.notify_all();
    printf("wait %d wake %d\n", g_wait.load(), g_wake.load());
  }
  fflush(stdout);
  return 0;
}
