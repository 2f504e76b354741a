// Futex wrappers, the bare mutex and the Mutex families.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/panicking/count.hpp"
#include "ktl/system/sync/nonpoison/mutex.hpp"
#include "ktl/system/sync/poison/mutex.hpp"
#include "ktl/system/internal/pal/unix/futex.hpp"
#include "ktl/system/internal/sync/mutex/futex.hpp"
#include "tests/support/child.hpp"

using namespace ktl;
namespace fx = ktl::sys::pal::unix;

namespace {

std::string s(const String& x) { return std::string(reinterpret_cast<const char*>(x.as_ptr()), x.len()); }

// Makes the calling thread count as panicking without a real panic.
struct FakePanic {
  // The returned option is dropped on purpose; only the raised count matters to the guards.
  FakePanic() { (void)panicking::panic_count::increase(false); }
  ~FakePanic() { panicking::panic_count::decrease(); }
};

// constinit demands that the constructor runs at compile time, so the mutex is usable before any
// dynamic initialization.
constinit sync::Mutex<int> STATIC_MUTEX(5);
constinit sync::nonpoison::Mutex<int> STATIC_NP_MUTEX(6);

TEST(Futex, WaitReturnsAtOnceWhenValueDiffers) {
  fx::Futex w{1};
  // The word holds 1 and the caller expects 0, so the wait refuses to sleep. True means that the
  // time did not run out; the call without a timeout would hang if the comparison were skipped.
  EXPECT_TRUE(fx::futex_wait(&w, 0, Some(time::Duration::from_secs(10))));
  EXPECT_TRUE(fx::futex_wait(&w, 0));
}

TEST(Futex, TimeoutRunsOut) {
  fx::Futex w{0};
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(fx::futex_wait(&w, 0, Some(time::Duration::from_millis(20))));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(19));
  // A zero timeout is still a timeout and must not be taken for waiting forever.
  EXPECT_FALSE(fx::futex_wait(&w, 0, Some(time::Duration())));
}

TEST(Futex, DeadlineOverflowMeansNoDeadline) {
  EXPECT_TRUE(fx::futex_deadline_after(~u64{0}, 999'999'999).is_none());
  // This many seconds still fits a signed 64-bit field; the overflow comes only from adding the
  // current time.
  EXPECT_TRUE(fx::futex_deadline_after(u64{INT64_MAX}, 0).is_none());
  // The nanoseconds have to carry into the seconds: a clock at 5 s and 1 ns gives 7 s and 0 ns,
  // not 6 s and 1,000,000,000 ns.
  auto d = fx::futex_deadline_after(1, 999'999'999);
  ASSERT_TRUE(d.is_some());
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  EXPECT_LT(d.unwrap().tv_nsec, 1'000'000'000);
  EXPECT_GE(d.unwrap().tv_sec, now.tv_sec + 1);
  EXPECT_LE(d.unwrap().tv_sec, now.tv_sec + 3);
}

TEST(Futex, WakeReportsWhetherSomeoneWoke) {
  fx::Futex w{0};
  EXPECT_FALSE(fx::futex_wake(&w));
  std::atomic<bool> done{false};
  std::thread t([&] {
    while (w.load() == 0) fx::futex_wait(&w, 0);
    done = true;
  });
  // Wait until the thread is asleep (a wake reports it), then release it.
  bool woke = false;
  for (int i = 0; i < 2000 && !woke; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The word changes before the wake, since a thread woken with the word still at 0 would go
    // back to sleep.
    w.store(1);
    woke = fx::futex_wake(&w);
    // Nobody was asleep yet, so the word returns to 0 and the thread can fall asleep before the
    // next attempt.
    if (!woke) w.store(0);
    // The thread may read the 1 before it is taken back and leave its loop without having slept.
    // There is then nobody left to wake.
    if (done) break;
  }
  // Covers a loop that ran out of attempts and left the word at 0; without this the join would
  // hang.
  w.store(1);
  fx::futex_wake_all(&w);
  t.join();
  EXPECT_TRUE(done);
}

TEST(BareMutex, UncontendedNeverMarksContention) {
  sys::sync::Mutex m;
  for (int i = 0; i < 1000; ++i) {
    m.lock();
    EXPECT_EQ(m.futex.load(), sys::sync::Mutex::LOCKED);
    m.unlock();
    EXPECT_EQ(m.futex.load(), sys::sync::Mutex::UNLOCKED);
  }
  EXPECT_TRUE(m.try_lock());
  // The mutex is not recursive: a second attempt by the owner fails instead of blocking.
  EXPECT_FALSE(m.try_lock());
  m.unlock();
}

TEST(BareMutex, SleeperTakesTheLockMarkedContended) {
  sys::sync::Mutex m;
  m.lock();
  std::atomic<u32> seen{99};
  std::thread t([&] {
    m.lock();
    // A thread that has waited cannot know whether others still sleep, so it takes the lock as
    // CONTENDED rather than LOCKED, and its own unlock will then wake the next one.
    seen = m.futex.load();
    m.unlock();
  });
  // The waiter spins briefly, then marks the word contended and sleeps.
  while (m.futex.load() != sys::sync::Mutex::CONTENDED) std::this_thread::yield();
  m.unlock();
  t.join();
  EXPECT_EQ(seen.load(), sys::sync::Mutex::CONTENDED);
  EXPECT_EQ(m.futex.load(), sys::sync::Mutex::UNLOCKED);
}

TEST(BareMutex, MutualExclusionUnderContention) {
  constexpr int THREADS = 8, PER = 125'000;  // 10^6 critical sections
  static sys::sync::Mutex m;
  static u64 counter = 0;
  static std::atomic<int> inside{0};
  static std::atomic<bool> overlap{false};
  std::vector<std::thread> ts;
  for (int i = 0; i < THREADS; ++i)
    ts.emplace_back([] {
      for (int j = 0; j < PER; ++j) {
        m.lock();
        // fetch_add returns the earlier value, so anything but 0 means that another thread is
        // inside the section.
        if (inside.fetch_add(1) != 0) overlap = true;
        // The counter is deliberately not atomic. If the lock let two threads in, updates could be
        // lost and the total would fall short of 8 * 125,000 = 1,000,000.
        counter = counter + 1;
        inside.fetch_sub(1);
        m.unlock();
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(counter, u64(THREADS) * PER);
  EXPECT_EQ(m.futex.load(), 0u);
}

TEST(Mutex, TypedMutexCountsUnderContention) {
  static sync::Mutex<u64> m(0);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([] {
      // The temporary guard lives to the end of the statement, so reading, adding and storing
      // happen under one lock.
      for (int j = 0; j < 50'000; ++j) *m.lock().unwrap() += 1;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(*m.lock().unwrap(), 400'000u);
}

TEST(Mutex, StaticsAndValueAccessors) {
  EXPECT_EQ(STATIC_MUTEX.get_cloned().unwrap(), 5);
  EXPECT_TRUE(STATIC_MUTEX.set(7).is_ok());
  // replace returns the value it displaces, here the 7 just set, and leaves 8 behind.
  EXPECT_EQ(STATIC_MUTEX.replace(8).unwrap(), 7);
  EXPECT_EQ(*STATIC_MUTEX.lock().unwrap(), 8);
  EXPECT_EQ(STATIC_NP_MUTEX.replace(1), 6);
  EXPECT_EQ(STATIC_NP_MUTEX.get_cloned(), 1);

  sync::Mutex<int> m(3);
  *m.get_mut().unwrap() = 4;
  // into_inner consumes the mutex, so no guard is needed to take the value out.
  EXPECT_EQ(std::move(m).into_inner().unwrap(), 4);
}

TEST(Mutex, TryLockHeldIsWouldBlock) {
  sync::Mutex<int> m(1);
  auto g = m.lock().unwrap();
  auto r = m.try_lock();
  ASSERT_TRUE(r.is_err());
  EXPECT_TRUE(r.err_ref().is_would_block());
  EXPECT_EQ(s(format("{}", r.err_ref())), "try_lock failed because the operation would block");
  EXPECT_EQ(s(format("{:?}", r.err_ref())), "WouldBlock");
}

TEST(Mutex, GuardDroppedDuringPanicPoisons) {
  sync::Mutex<int> m(1);
  {
    auto g = m.lock().unwrap();
    *g = 2;
    // p is declared after g and would be destroyed first. The inner block below therefore moves
    // the guard out and drops it while the thread still counts as panicking.
    FakePanic p;  // the thread starts panicking while holding the guard
    EXPECT_TRUE(panicking::panicking());
    { auto moved = std::move(g); }
  }
  EXPECT_FALSE(panicking::panicking());
  EXPECT_TRUE(m.is_poisoned());
  // The lock is acquired in spite of the poison, and the guard sits inside the error. Until that
  // guard is dropped, other attempts to lock will fail or block.
  auto r = m.lock();
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(s(format("{}", r.err_ref())), "poisoned lock: another task failed inside");
  EXPECT_EQ(s(format("{:?}", r.err_ref())), "PoisonError { .. }");
  {
    auto g = std::move(r).unwrap_err().into_inner();  // the lock is held and usable
    EXPECT_EQ(*g, 2);
    EXPECT_TRUE(m.try_lock().err_ref().is_would_block());  // held and poisoned: WouldBlock
  }
  // This error also carries the guard. It has to be dropped before get_cloned and replace, which
  // need the lock for themselves.
  auto t = m.try_lock();
  ASSERT_TRUE(t.is_err());
  EXPECT_TRUE(t.err_ref().is_poisoned());
  EXPECT_EQ(s(format("{:?}", t.err_ref())), "Poisoned(..)");
  { auto drop = std::move(t); }
  EXPECT_TRUE(m.get_mut().is_err());
  EXPECT_TRUE(m.get_cloned().is_err());
  auto rep = m.replace(9);
  ASSERT_TRUE(rep.is_err());
  EXPECT_EQ(std::move(rep).unwrap_err().into_inner(), 9);  // not stored
  // Only the flag is cleared. The value is still the 2 written before the panic, as the refused 9
  // was handed back.
  m.clear_poison();
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_EQ(*m.lock().unwrap(), 2);
}

TEST(Mutex, GuardTakenWhilePanickingDoesNotPoison) {
  sync::Mutex<int> m(1);
  {
    FakePanic p;
    // g is dropped before p, so the thread is panicking at both ends of the guard's life and
    // nothing new has gone wrong under the lock.
    auto g = m.lock().unwrap();
  }
  EXPECT_FALSE(m.is_poisoned());
  sync::nonpoison::Mutex<int> np(1);
  {
    auto g = np.lock();
    FakePanic p;
  }
  EXPECT_EQ(*np.lock(), 1);
}

TEST(Mutex, MapAndFilterMap) {
  struct P {
    int a;
    int b;
  };
  sync::Mutex<P> m(P{1, 2});
  {
    auto mg = sync::MutexGuard<P>::map(m.lock().unwrap(), [](P& p) -> int& { return p.b; });
    *mg = 20;
    // The mapped guard points at one field but still locks the whole struct.
    EXPECT_TRUE(m.try_lock().is_err());
  }
  EXPECT_EQ(m.lock().unwrap()->b, 20);
  auto none = sync::MutexGuard<P>::filter_map(m.lock().unwrap(), [](P&) { return Option<int&>(); });
  ASSERT_TRUE(none.is_err());
  { auto back = std::move(none).unwrap_err(); EXPECT_EQ(back->a, 1); }
  // The guard handed back by the failed attempt has been dropped by now; otherwise this lock()
  // would block on its own thread.
  auto some = sync::MutexGuard<P>::filter_map(m.lock().unwrap(), [](P& p) { return Option<int&>(p.a); });
  ASSERT_TRUE(some.is_ok());
  {
    auto g = std::move(some).unwrap();
    *g = 10;
    // A mapped guard also poisons.
    FakePanic p;
    auto moved = std::move(g);
  }
  EXPECT_TRUE(m.is_poisoned());
  m.clear_poison();
  sync::nonpoison::Mutex<P> n(P{3, 4});
  {
    auto g = sync::nonpoison::MutexGuard<P>::map(n.lock(), [](P& p) -> int& { return p.a; });
    *g = 30;
  }
  EXPECT_EQ(n.lock()->a, 30);
}

TEST(Mutex, DebugForms) {
  sync::Mutex<int> m(5);
  EXPECT_EQ(s(format("{:?}", m)), "Mutex { data: 5, poisoned: false, .. }");
  {
    auto g = m.lock().unwrap();
    // Formatting must not block: a mutex that is held prints a placeholder instead of waiting for
    // the owner, which here is the same thread.
    EXPECT_EQ(s(format("{:?}", m)), "Mutex { data: <locked>, poisoned: false, .. }");
    EXPECT_EQ(s(format("{:?}", g)), "5");
    FakePanic p;
    auto moved = std::move(g);
  }
  // Poison does not hide the data; the value is printed together with the flag.
  EXPECT_EQ(s(format("{:?}", m)), "Mutex { data: 5, poisoned: true, .. }");
  sync::nonpoison::Mutex<int> n(6);
  EXPECT_EQ(s(format("{:?}", n)), "Mutex { data: 6, .. }");
  auto g = n.lock();
  EXPECT_EQ(s(format("{:?}", n)), "Mutex { data: <locked>, .. }");
  auto t = n.try_lock();
  ASSERT_TRUE(t.is_err());
  EXPECT_EQ(s(format("{}", t.err_ref())), "try_lock failed because the operation would block");
  EXPECT_EQ(s(format("{:?}", t.err_ref())), "WouldBlock");
}

TEST(PanicCount, LocalAndGlobal) {
  using namespace panicking::panic_count;
  EXPECT_TRUE(count_is_zero());
  // True marks the thread as being inside the panic hook. None means that the panic may go on.
  EXPECT_TRUE(increase(true).is_none());
  EXPECT_EQ(get_count(), 1u);
  EXPECT_FALSE(count_is_zero());
  // In the hook: a second panic must abort.
  auto again = increase(true);
  ASSERT_TRUE(again.is_some());
  EXPECT_EQ(again.unwrap(), MustAbort::PanicInHook);
  // The refused panic had raised the global count but not the local one, so only the global count
  // is corrected.
  GLOBAL_PANIC_COUNT.fetch_sub(1);  // undo the global part of the refused panic
  finished_panic_hook();
  // Another thread sees the global count but its own local count is zero.
  bool other_zero = false;
  // The global count is not zero here, so the answer has to come from the new thread's own count.
  // Joining first makes it safe to read the result.
  std::thread([&] { other_zero = count_is_zero(); }).join();
  EXPECT_TRUE(other_zero);
  // Restores the count for the tests that follow, whose guards would otherwise see this thread as
  // panicking.
  decrease();
  EXPECT_EQ(get_count(), 0u);
  EXPECT_TRUE(count_is_zero());
}

}  // namespace

namespace {
// The lock word when the first thread starts: taken without bus-locked
// instructions while the process has one thread, and exclusive afterwards.
TEST(Mutex, AcrossTheFirstThread) {
  struct Case {
    const char* scenario;
    const char* out;
  };
  const Case cases[] = {
      {"held", "early 0 got 1 state 0\n"},
      {"count", "count 1000000 overlap 0\n"},
      {"condvar", "ready 1\n"},
  };
  for (const Case& c : cases) {
    auto r = ktl_test::run_program("mutex_first_thread", {c.scenario});
    if (r.exit_code == 2) GTEST_SKIP() << "the process had threads before main";
    EXPECT_EQ(r.exit_code, 0) << c.scenario << r.err;
    EXPECT_EQ(r.out, c.out) << c.scenario;
  }
}

// The locks' system calls, counted by a program that interposes syscall().
TEST(FutexCalls, OnlyWhenTheWordSaysSomeoneSleeps) {
  if (ktl_test::under_sanitizer()) GTEST_SKIP() << "interposing syscall() confuses the sanitizer runtime";
  struct Case {
    const char* scenario;
    const char* out;
  };
  const Case cases[] = {
      {"uncontended", "wait 0 wake 0\n"},
      {"handoff", "unlock wakes 1, state 0\n"},
      {"readers_waiting", "wait 0 wake 0\n"},
      {"condvar", "wait 0 wake 2\n"},
  };
  for (const Case& c : cases) {
    auto r = ktl_test::run_program("futex_count", {c.scenario});
    EXPECT_EQ(r.exit_code, 0) << c.scenario << r.err;
    EXPECT_EQ(r.out, c.out) << c.scenario;
  }
}
}  // namespace
