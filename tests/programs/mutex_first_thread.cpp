// The Mutex across the start of the process's first thread: locked while
// only one thread exists (no bus-locked instructions), then contended by
// threads started afterwards. argv[1] picks the scenario; exit status 2 when
// the C library already reported more than one thread at start.
#include <sys/single_threaded.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "ktl/system/sync/poison/condvar.hpp"
#include "ktl/system/sync/poison/mutex.hpp"
#include "ktl/system/internal/sync/mutex/futex.hpp"

namespace {

// Held before any thread exists; a thread started while it is held must
// sleep on it and be woken by the unlock that follows.
int held_across_spawn() {
  static ktl::sys::sync::Mutex m;
  m.lock();
  std::atomic<bool> got{false};
  std::thread t([&] {
    m.lock();
    got = true;
    m.unlock();
  });
  while (m.futex.load() != ktl::sys::sync::Mutex::CONTENDED) std::this_thread::yield();
  bool early = got.load();
  m.unlock();
  t.join();
  std::printf("early %d got %d state %u\n", early, got.load(), m.futex.load());
  return 0;
}

// Counts under the lock on one thread, then on eight at once, then on one
// again after they were joined.
int count() {
  static ktl::sync::Mutex<ktl::u64> m(0);
  static std::atomic<int> inside{0};
  static std::atomic<bool> overlap{false};
  auto add = [](int n) {
    for (int i = 0; i < n; ++i) {
      auto g = m.lock().unwrap();
      if (inside.fetch_add(1) != 0) overlap = true;
      *g += 1;
      inside.fetch_sub(1);
    }
  };
  add(100000);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back(add, 100000);
  for (auto& t : ts) t.join();
  add(100000);
  std::printf("count %llu overlap %d\n", static_cast<unsigned long long>(*m.lock().unwrap()), overlap.load());
  return 0;
}

// A condition variable wait whose mutex was first taken single-threaded.
int condvar() {
  static ktl::sync::Mutex<bool> m(false);
  static ktl::sync::Condvar cv;
  auto g = m.lock().unwrap();
  std::thread t([] {
    *m.lock().unwrap() = true;
    cv.notify_one();
  });
  while (!*g) g = cv.wait(std::move(g)).unwrap();
  bool ready = *g;
  { auto dropped = std::move(g); }
  t.join();
  std::printf("ready %d\n", ready);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!__libc_single_threaded) return 2;
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "held") == 0) return held_across_spawn();
  if (std::strcmp(mode, "count") == 0) return count();
  if (std::strcmp(mode, "condvar") == 0) return condvar();
  return 1;
}
