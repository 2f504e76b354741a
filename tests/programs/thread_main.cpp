// Thread behaviours that are process-wide (the environment, signal
// dispositions, the main thread's identity), one per argument. Enters
// through KTL_MAIN, so the main thread is recorded.
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "ktl/ktl.hpp"

namespace {

const char* mode = "";
const ktl::Location LOC("src/worker.tv", 4, 9);

ktl::usize own_stack_size() {
  pthread_attr_t a;
  if (pthread_getattr_np(pthread_self(), &a) != 0) return 0;
  size_t size = 0;
  pthread_attr_getstacksize(&a, &size);
  pthread_attr_destroy(&a);
  return size;
}

std::atomic<int> signals{0};

// A panic payload whose destructor panics.
struct PanicsOnDrop {
  bool live = true;
  PanicsOnDrop() = default;
  PanicsOnDrop(PanicsOnDrop&& o) noexcept { o.live = false; }
  ~PanicsOnDrop() noexcept(false) {
    if (live) ktl::panic("payload drop");
  }
};
void on_alarm(int) { signals.fetch_add(1); }

// A pthread key destructor runs after the thread's handle was released.
void park_after_release(void*) {
  auto r = ktl::catch_unwind([] { ktl::thread::park(); });
  ktl::println("park returned: {}", r.is_ok());
}

int run() {
  ktl::str m = ktl::str::from_utf8_unchecked(mode, strlen(mode));
  if (m == "min_stack") {
    // The first spawn reads TOVA_MIN_STACK; later changes are not seen.
    ktl::usize first = ktl::thread::spawn([] { return own_stack_size(); }).join().unwrap();
    setenv("TOVA_MIN_STACK", "1048576", 1);
    ktl::usize second = ktl::thread::spawn([] { return own_stack_size(); }).join().unwrap();
    ktl::println("{} {}", first, second);
    return 0;
  }
  if (m == "names") {
    ktl::thread::Thread me = ktl::thread::current();
    ktl::Slice<const ktl::u8> c = me.cname().unwrap().to_bytes_with_nul();
    ktl::println("{} {} {}", me.name().unwrap_or("none"), ktl::thread::current_id() == me.id(),
                 c.len() == 5 && c[4] == 0);
    ktl::println("{}", ktl::thread::spawn([] { return ktl::thread::current().name().is_none(); }).join().unwrap());
    return 0;
  }
  if (m == "panics") {
    // The panic message names the thread; join returns the payload.
    ktl::println("{}", ktl::thread::current_os_id());
    auto named = ktl::thread::Builder()
                     .name(ktl::String::from("worker"))
                     .spawn([] {
                       ktl::println("{}", ktl::thread::current_os_id());
                       ktl::io::stdout().flush().unwrap();
                       ktl::panicking::panic("boom", LOC);
                     })
                     .unwrap();
    auto r = std::move(named).join();
    ktl::println("{}", ktl::payload_as_str(r.unwrap_err().as_ref()));
    auto unnamed = ktl::thread::spawn([] {
      ktl::println("{}", ktl::thread::current_os_id());
      ktl::io::stdout().flush().unwrap();
      ktl::panic_at(LOC, "second {}", 2);
    });
    ktl::println("{}", ktl::payload_as_str(std::move(unnamed).join().unwrap_err().as_ref()));
    return 0;
  }
  if (m == "sleep_signal") {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_alarm;  // no SA_RESTART: nanosleep returns EINTR
    sigaction(SIGALRM, &sa, nullptr);
    itimerval every = {{0, 5000}, {0, 5000}};
    setitimer(ITIMER_REAL, &every, nullptr);
    auto start = ktl::time::Instant::now();
    ktl::thread::sleep(ktl::time::Duration::from_millis(60));
    ktl::time::Duration took = start.elapsed();
    itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, nullptr);
    ktl::println("{} {}", took >= ktl::time::Duration::from_millis(60), signals.load() > 0);
    return 0;
  }
  if (m == "park_after_exit") {
    // A panic inside park (here: current() after the handle's release)
    // does not unwind out of it.
    (void)ktl::thread::current();  // the guard key comes before ours
    // Key 0 is never the guard key (0 reads as "not created"), so a new key
    // may take 0 and run first: skip it.
    pthread_key_t key;
    pthread_key_create(&key, &park_after_release);
    if (key == 0) pthread_key_create(&key, &park_after_release);
    ktl::thread::spawn([key] { pthread_setspecific(key, reinterpret_cast<void*>(1)); }).join().unwrap();
    return 0;
  }
  if (m == "result_drop") {
    // Nobody joins: the thread's own packet reference is the last, and
    // dropping the unhandled payload panics.
    { auto h = ktl::thread::spawn([] { ktl::panic_any(PanicsOnDrop{}); }); }
    ktl::thread::sleep(ktl::time::Duration::from_secs(10));
    return 0;
  }
  return 2;
}

}  // namespace

static int entry() {
  if (ktl::rt::argc() > 1) mode = ktl::rt::argv()[1];
  alarm(30);  // a hang ends the run instead of the test suite (sleep_signal resets the timer)
  return run();
}
KTL_MAIN(entry)
