// Threads: spawning, joining, names, identities, the current-thread slot,
// parking, scoped threads and spawn hooks.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/thread/functions.hpp"
#include "ktl/system/thread/scoped.hpp"
#include "ktl/system/thread/spawn.hpp"

using namespace ktl;
using ktl::thread::Builder;
using ktl::thread::Thread;
using ktl::time::Duration;
using ktl::time::Instant;

namespace {

// Copies by pointer and length, so no terminator is needed and zero bytes inside the text survive.
std::string s(str x) { return std::string(reinterpret_cast<const char*>(x.as_ptr()), x.len()); }
std::string s(const String& x) { return s(x.as_str()); }
std::string panic_text(const BoxAny& payload) { return s(payload_as_str(payload.as_ref())); }

// Reads the name the kernel holds for a thread of this process. The entry exists only while the
// thread does; if it cannot be opened, the result is an empty string.
std::string comm_of(u64 tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

TEST(Spawn, JoinGivesTheValueOrThePanicPayload) {
  // Joining consumes the handle, which is why each join in these tests is called on an rvalue.
  auto h = ktl::thread::spawn([] { return 6 * 7; });
  EXPECT_EQ(std::move(h).join().unwrap(), 42);

  bool ran = false;
  auto v = ktl::thread::spawn([&] { ran = true; });
  EXPECT_TRUE(std::move(v).join().is_ok());
  EXPECT_TRUE(ran);

  auto p = ktl::thread::spawn([]() -> int { ktl::panic("worker {} failed", 3); });
  Result<int, BoxAny> r = std::move(p).join();
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(panic_text(r.unwrap_err()), "worker 3 failed");

  // A moved-only value travels back whole.
  auto str_h = ktl::thread::spawn([] { return String::from("made in a thread"); });
  EXPECT_EQ(s(std::move(str_h).join().unwrap()), "made in a thread");
}

TEST(Spawn, NamesReachTheKernelCutAt15Bytes) {
  struct Case {
    const char* name;
    const char* comm;
  } cases[] = {{"worker", "worker"}, {"a-very-long-thread-name", "a-very-long-thr"}, {"", ""},
               // 15 bytes end inside the two-byte 'é': the cut is by bytes.
               {"abcdefghijklmn\xc3\xa9z", "abcdefghijklmn\xc3"}};
  for (const Case& c : cases) {
    // Two flags hold the thread in place: tid tells the test that the body has started, and
    // release keeps the thread alive until its name has been read from /proc.
    std::atomic<u64> tid{0};
    std::atomic<bool> release{false};
    auto h = Builder()
                 .name(String::from(str::from_utf8_unchecked(c.name, std::strlen(c.name))))
                 .spawn([&] {
                   tid = ktl::thread::current_os_id();
                   while (!release) ktl::thread::yield_now();
                   // The library's own copy of the name is returned too. It must come back in full
                   // even where the kernel's copy was cut.
                   return ktl::thread::current().name().map([](str n) { return s(n); }).unwrap_or("none");
                 })
                 .unwrap();
    while (tid == 0) ktl::thread::yield_now();
    std::string comm = comm_of(tid);
    // Must follow the read of comm: once released, the thread may exit and its /proc entry goes
    // with it.
    release = true;
    EXPECT_EQ(std::move(h).join().unwrap(), c.name);
    if (c.name[0] != 0) {  // an empty name leaves the inherited one
      EXPECT_EQ(comm, c.comm) << c.name;
    }
  }
}

TEST(Spawn, InteriorNulInTheNamePanicsAtSpawn) {
  // The length 4 is passed by hand because strlen would stop at the zero byte and give 2. In the
  // expected text, 2 is the position of that byte and the list holds all four bytes of the name.
  auto r = catch_unwind([] { (void)Builder().name(String::from(str::from_utf8_unchecked("ab\0c", 4))).spawn([] {}); });
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(panic_text(r.unwrap_err()),
            "thread name may not contain interior null bytes: NulError(2, [97, 98, 0, 99])");
}

TEST(Spawn, ExplicitStackSizeAndTheInvalidOne) {
  auto h = Builder().stack_size(256 * 1024).spawn([] {
    pthread_attr_t a;
    // Asks for the attributes of the running thread, so the size is the one really in use and not
    // the one requested. The call may allocate, hence the destroy below.
    pthread_getattr_np(pthread_self(), &a);
    size_t size = 0;
    pthread_attr_getstacksize(&a, &size);
    pthread_attr_destroy(&a);
    return size;
  });
  usize got = std::move(h).unwrap().join().unwrap();
  // The system may round the size up, so a window is accepted: from 262144 bytes up to, but not
  // including, 327680.
  EXPECT_GE(got, 256u * 1024);
  EXPECT_LT(got, 256u * 1024 + 64 * 1024);

  // No stack that large can be mapped.
  auto big = Builder().stack_size(usize{1} << 62).spawn([] {});
  ASSERT_TRUE(big.is_err());
  // The refusal arrives as an error value from spawn, not as a panic. Which kind it is depends on
  // how the system turns the request down, so three are accepted.
  io::Error e = std::move(big).unwrap_err();
  EXPECT_TRUE(e.kind() == io::ErrorKind::OutOfMemory || e.kind() == io::ErrorKind::WouldBlock ||
              e.kind() == io::ErrorKind::InvalidInput)
      << s(ktl::format("{:?}", e));
}

TEST(Spawn, IsFinishedAndThreadHandle) {
  std::atomic<bool> go{false};
  auto h = Builder().name(String::from("fin")).spawn([&] {
    while (!go) ktl::thread::yield_now();
  }).unwrap();
  // Cannot race with the thread: it spins until go is set, which happens only below.
  EXPECT_FALSE(h.is_finished());
  EXPECT_EQ(s(h.thread().name().unwrap()), "fin");
  ktl::thread::ThreadId id = h.thread().id();
  go = true;
  while (!h.is_finished()) ktl::thread::yield_now();
  // The handle stays valid after the thread ended.
  EXPECT_EQ(h.thread().id(), id);
  EXPECT_NE(h.as_pthread_t(), pthread_t{});
  EXPECT_TRUE(std::move(h).join().is_ok());
}

TEST(Spawn, IntoPthreadTLeavesTheJoinToTheCaller) {
  auto h = ktl::thread::spawn([] { return 1; });
  // The handle is used up here, so the raw thread must be joined exactly once by hand. A result of
  // 0 shows that the library had neither joined nor detached it.
  pthread_t t = std::move(h).into_pthread_t();
  EXPECT_EQ(pthread_join(t, nullptr), 0);
}

TEST(Spawn, DroppedHandleDetachesAndTheThreadStillRuns) {
  std::atomic<int> done{0};
  { auto h = ktl::thread::spawn([&] { done = 1; }); }
  // With the handle gone there is nothing to join, so the test polls: up to 10000 sleeps of 100
  // microseconds, at least one second in all. The wait also matters because the thread writes to a
  // local of this test.
  for (int i = 0; i < 10000 && done == 0; ++i) ktl::thread::sleep(Duration::from_micros(100));
  EXPECT_EQ(done.load(), 1);
}

TEST(Current, IdentitiesAndNames) {
  Thread me = ktl::thread::current();
  EXPECT_EQ(me.id(), ktl::thread::current_id());
  // Compares the shared inner object, not just the id: two calls must give handles to the same
  // one.
  EXPECT_TRUE(ptr_eq(me, ktl::thread::current()));
  // A spawned thread: its own identity, the builder's name.
  auto h = Builder().name(String::from("named")).spawn([] {
    Thread t = ktl::thread::current();
    return std::make_pair(t.id().as_u64(), s(t.name().unwrap()));
  }).unwrap();
  // Read before the join, which consumes the handle.
  u64 child_id = h.thread().id().as_u64();
  auto [seen, name] = std::move(h).join().unwrap();
  EXPECT_EQ(seen, child_id);
  EXPECT_EQ(name, "named");
  EXPECT_NE(child_id, me.id().as_u64());

  // A thread the library did not create: unnamed, a fresh identity, the same
  // handle on every call.
  u64 a = 0, b = 0;
  bool unnamed = false, same = false;
  // std::thread bypasses the library's spawn, so no handle has been prepared and the first call to
  // current() has to make one.
  std::thread([&] {
    Thread t1 = ktl::thread::current();
    Thread t2 = ktl::thread::current();
    a = t1.id().as_u64();
    b = ktl::thread::current_id().as_u64();
    unnamed = t1.name().is_none() && t1.cname().is_none();
    same = ptr_eq(t1, t2);
  }).join();
  EXPECT_EQ(a, b);
  EXPECT_TRUE(unnamed);
  EXPECT_TRUE(same);
  EXPECT_NE(a, me.id().as_u64());
  EXPECT_NE(a, child_id);
}

TEST(Current, SetCurrentOnlyOnceAndOnlyWithTheOwnIdentity) {
  // A plain std::thread starts with an empty slot. Asking for current_id() fixes the identity but
  // does not fill the slot, so a later set_current() with the same identity can still succeed.
  std::thread([] {
    // An identity already cached refuses a handle with another one.
    ktl::thread::ThreadId mine = ktl::thread::current_id();
    Thread other = Thread::new_unnamed(ktl::thread::ThreadId::new_());
    EXPECT_TRUE(ktl::thread::set_current(std::move(other)).is_err());
    Thread right = Thread::new_unnamed(mine);
    // Taken before the move, so that the handle found in the slot afterwards can be shown to be
    // this very object and not an equal copy.
    const void* raw = &right.inner();
    EXPECT_TRUE(ktl::thread::set_current(std::move(right)).is_ok());
    EXPECT_EQ(static_cast<const void*>(&ktl::thread::current().inner()), raw);
    // The slot is taken now.
    EXPECT_TRUE(ktl::thread::set_current(Thread::new_unnamed(mine)).is_err());
  }).join();
}

TEST(Current, RawFormRoundTripsAndDebugForms) {
  Thread t = Thread::new_(ktl::thread::ThreadId::new_(), thread::ThreadNameString::from(String::from("dbg")));
  u64 id = t.id().as_u64();
  // The clone is what gets turned into a raw pointer, so t stays usable. The pointer stands for
  // that one handle and is turned back exactly once, by from_raw() below.
  const thread::detail::ThreadInner* raw = t.clone().into_raw();
  EXPECT_EQ(raw, &t.inner());
  Thread back = Thread::from_raw(raw);
  EXPECT_TRUE(ptr_eq(back, t));
  EXPECT_EQ(s(ktl::format("{:?}", t)), "Thread { id: ThreadId(" + std::to_string(id) + "), name: Some(\"dbg\"), .. }");
  // Built with the same number on purpose, so the two debug forms differ only in the name.
  Thread u = Thread::new_unnamed(ktl::thread::ThreadId::from_u64(id));
  EXPECT_EQ(s(ktl::format("{:?}", u)), "Thread { id: ThreadId(" + std::to_string(id) + "), name: None, .. }");
}

TEST(Park, TokensAndTimeouts) {
  using ktl::sys::sync::Parker;
  Parker p;
  p.unpark();
  p.unpark();  // still one token
  EXPECT_EQ(p.state(), Parker::NOTIFIED);
  p.park();  // returns at once, consuming it
  EXPECT_EQ(p.state(), Parker::EMPTY);
  // A zero timeout with no token must come back at once and leave the state EMPTY, not a mark of a
  // parked thread.
  p.park_timeout(Duration::ZERO);
  EXPECT_EQ(p.state(), Parker::EMPTY);
  // Without a token, a park really waits.
  Instant start = Instant::now();
  p.park_timeout(Duration::from_millis(20));
  EXPECT_GE(start.elapsed(), Duration::from_millis(20));
  EXPECT_EQ(p.state(), Parker::EMPTY);
  // A token that arrives during a timed park is consumed by it.
  p.unpark();
  // The token is already there, so this returns without waiting out the five seconds.
  p.park_timeout(Duration::from_secs(5));
  EXPECT_EQ(p.state(), Parker::EMPTY);
}

TEST(Park, UnparkWakesAParkedThreadAndPublishesItsWrites) {
  constexpr int ROUNDS = 2000;
  std::atomic<int> turn{0};
  // Written before `turn` is handed over, read after it is seen: a side that
  // finds `turn` already set does not park, so `turn` itself must order it.
  int plain = 0;
  Thread main = ktl::thread::current();
  auto h = ktl::thread::spawn([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      while (turn.load(std::memory_order_acquire) != 1) ktl::thread::park();
      EXPECT_EQ(plain, 2 * i + 1);
      plain += 1;
      turn.store(0, std::memory_order_release);
      main.unpark();
    }
  });
  Thread worker = h.thread().clone();
  for (int i = 0; i < ROUNDS; ++i) {
    plain += 1;
    turn.store(1, std::memory_order_release);
    worker.unpark();
    while (turn.load(std::memory_order_acquire) != 0) ktl::thread::park();
  }
  EXPECT_TRUE(std::move(h).join().is_ok());
  EXPECT_EQ(plain, 2 * ROUNDS);
}

TEST(Sleep, SleepsAtLeastTheDuration) {
  Instant start = Instant::now();
  // The arguments are seconds and nanoseconds: 15,000,000 ns is 15 ms.
  ktl::thread::sleep(Duration(0, 15'000'000));
  EXPECT_GE(start.elapsed(), Duration::from_millis(15));
  start = Instant::now();
  ktl::thread::sleep_ms(5);
  EXPECT_GE(start.elapsed(), Duration::from_millis(5));
  Instant deadline = Instant::now().checked_add(Duration::from_millis(10)).unwrap();
  ktl::thread::sleep_until(deadline);
  EXPECT_GE(Instant::now(), deadline);
  ktl::thread::sleep_until(start);  // in the past: returns
  ktl::thread::sleep(Duration::ZERO);
}

TEST(Parallelism, BetweenOneAndTheAffinityMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  usize n = ktl::thread::available_parallelism().unwrap().get();
  EXPECT_GE(n, 1u);
  // Only an upper bound, as the library may report fewer than the mask allows, for example under a
  // CPU quota.
  EXPECT_LE(n, static_cast<usize>(CPU_COUNT(&set)));
}

TEST(Scope, ThreadsBorrowAndAllFinishBeforeScopeReturns) {
  // Sized before any thread starts, so the elements never move. Each thread writes only its own
  // element, and the test reads them after the scope has ended, so no lock is needed.
  std::vector<int> out(8, 0);
  std::atomic<int> finished{0};
  int total = ktl::thread::scope([&](const ktl::thread::Scope& sc) {
    for (int i = 0; i < 8; ++i)
      sc.spawn([&, i] {
        // Delays of 0, 1 and 2 ms in turn keep some threads running after the closure has dropped
        // their handles.
        ktl::thread::sleep(Duration::from_millis(i % 3));
        out[i] = i * i;
        finished.fetch_add(1);
      });  // handles dropped at once: the scope still waits
    auto h = sc.spawn([] { return 100; });
    // The closure's value becomes the value of scope(), so total is 100.
    return std::move(h).join().unwrap();
  });
  EXPECT_EQ(total, 100);
  EXPECT_EQ(finished.load(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], i * i);
}

TEST(Scope, PanicsOfTheClosureAndOfUnjoinedThreads) {
  // The closure panics: the scope still waits for its thread, then the
  // closure's panic continues.
  std::atomic<bool> thread_done{false};
  auto r = catch_unwind([&] {
    ktl::thread::scope([&](const ktl::thread::Scope& sc) {
      sc.spawn([&] {
        // Long enough for the closure to panic first. If the scope did not wait, thread_done would
        // still be false when checked.
        ktl::thread::sleep(Duration::from_millis(20));
        thread_done = true;
      });
      ktl::panic("closure");
    });
  });
  ASSERT_TRUE(r.is_err());
  EXPECT_TRUE(thread_done.load());
  EXPECT_EQ(panic_text(r.unwrap_err()), "closure");

  // A thread's panic nobody joined makes the scope panic.
  auto u = catch_unwind([] {
    // The handle is dropped unjoined, so nobody receives the payload "unjoined". The scope reports
    // the failure with its own general message instead.
    ktl::thread::scope([](const ktl::thread::Scope& sc) { sc.spawn([] { ktl::panic("unjoined"); }); });
  });
  ASSERT_TRUE(u.is_err());
  EXPECT_EQ(panic_text(u.unwrap_err()), "a scoped thread panicked");

  // A joined one does not.
  bool saw = false;
  ktl::thread::scope([&](const ktl::thread::Scope& sc) {
    auto h = sc.spawn([] { ktl::panic("joined"); });
    // The join hands the payload to the caller, which settles the panic. No catch_unwind is needed
    // around this scope, because it must return normally.
    saw = std::move(h).join().is_err();
  });
  EXPECT_TRUE(saw);
}

TEST(Scope, DebugFormAndBuilderSpawnScoped) {
  ktl::thread::scope([](const ktl::thread::Scope& sc) {
    std::string d = s(ktl::format("{:?}", sc));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The id that follows differs from run to run and is left out.
    EXPECT_EQ(d.rfind("Scope { num_running_threads: 0, a_thread_panicked: false, main_thread: Thread { id: ", 0), 0u)
        << d;
    // The last 12 characters close two forms: the first ", .. }" ends the main thread's, the
    // second ends the scope's.
    EXPECT_EQ(d.substr(d.size() - 12), ", .. }, .. }") << d;
    auto h = Builder().name(String::from("scoped")).spawn_scoped(sc, [] {
      return s(ktl::thread::current().name().unwrap());
    });
    EXPECT_EQ(std::move(h).unwrap().join().unwrap(), "scoped");
  });
}

TEST(SpawnHooks, RunNewestFirstAndAreInheritedUnlessNoHooks) {
  // In a thread of its own: hooks belong to the thread that adds them.
  std::thread([] {
    static std::vector<std::string> log;
    static std::mutex mu;
    // Captures nothing, since log and mu are static. The hooks can therefore hold copies of it and
    // call them from other threads.
    auto add = [](std::string e) {
      std::lock_guard<std::mutex> g(mu);
      log.push_back(std::move(e));
    };
    // A hook has two parts. Its body runs in the spawning thread and is given the new thread's
    // handle; the closure it returns runs later in the new thread, ahead of the thread's own body.
    ktl::thread::add_spawn_hook([add](const Thread& t) {
      add("parent A " + s(t.name().unwrap_or("?")));
      return [add] { add("child A"); };
    });
    ktl::thread::add_spawn_hook([add](const Thread& t) {
      add("parent B " + s(t.name().unwrap_or("?")));
      return [add] { add("child B"); };
    });
    auto h = Builder().name(String::from("one")).spawn([add] {
      add("body one");
      // The child inherited both hooks: a grandchild runs them again.
      ktl::thread::spawn([add] { add("body two"); }).join().unwrap();
    }).unwrap();
    (void)std::move(h).join();
    (void)Builder().no_hooks().spawn([add] {
      add("body three");
      ktl::thread::spawn([add] { add("body four"); }).join().unwrap();
    }).unwrap().join();
    // Newest first puts B before A in both parts. The first child is called "one"; the grandchild
    // has no name and shows as "?". The child built with no_hooks() inherits none and so has none
    // to pass on, which leaves "body three" and "body four" without hook entries.
    std::vector<std::string> want = {"parent B one", "parent A one", "child B", "child A", "body one",
                                     "parent B ?",   "parent A ?",   "child B", "child A", "body two",
                                     "body three",   "body four"};
    // Read without the lock: every thread that writes to the log has been joined by now.
    EXPECT_EQ(log, want);
  }).join();
}

namespace {
// What a thread saw of its own handle while it was exiting.
struct ExitSeen {
  std::string in_tls_destructor;  // current()'s name during the C++ thread_local destructors
  // Set by key_probe(): true if the late handle had no name but still carried the id recorded in
  // the thread's body.
  bool key_unnamed_same_id = false;
  std::string key_current_panic;
  u64 id = 0;
};
// Filled by the exiting thread and read only after its join, so it needs no lock.
ExitSeen exit_seen;
struct TlsProbe {
  // Only a thread that sets this records anything on exit, so other threads leave exit_seen alone.
  bool armed = false;
  ~TlsProbe() {
    if (armed) exit_seen.in_tls_destructor = s(ktl::thread::current().name().unwrap_or("none"));
  }
};
thread_local TlsProbe tls_probe;
// A pthread key destructor, called after the C++ thread_local destructors have run. By then
// current() must panic, while current_or_unnamed() still gives a handle.
void key_probe(void*) {
  // Runs after the guard key's destructor released the handle.
  Thread fresh = ktl::thread::current_or_unnamed();
  exit_seen.key_unnamed_same_id = fresh.name().is_none() && fresh.id().as_u64() == exit_seen.id;
  // The panic has to be caught here, as it must not unwind out of a destructor called by the
  // thread library.
  auto r = catch_unwind([] { (void)ktl::thread::current(); });
  if (r.is_err()) exit_seen.key_current_panic = panic_text(r.unwrap_err());
}
}  // namespace

TEST(Current, HandleIsReleasedAfterTheThreadLocals) {
  (void)ktl::thread::current();  // the guard key exists before the probe's key
  // Key 0 is never the guard key (0 reads as "not created"), so a new key
  // may take 0 and run before it: skip it.
  pthread_key_t key;
  ASSERT_EQ(pthread_key_create(&key, &key_probe), 0);
  if (key == 0) {
    // Key 0 is still allocated at this point, so the second call has to return another number. No
    // thread stores a value under key 0, so its destructor is not called.
    ASSERT_EQ(pthread_key_create(&key, &key_probe), 0);
  }
  auto h = Builder().name(String::from("exiting")).spawn([key] {
    exit_seen.id = ktl::thread::current_id().as_u64();
    // Touching the variable in this thread also registers its destructor for the thread's exit.
    tls_probe.armed = true;
    // The value only has to be non-null, because a key's destructor is skipped for null. It is
    // never dereferenced.
    pthread_setspecific(key, reinterpret_cast<void*>(1));
  }).unwrap();
  EXPECT_TRUE(std::move(h).join().is_ok());
  // Must come after the join: deleting a key stops its destructor from being called in threads
  // that have yet to exit.
  pthread_key_delete(key);
  EXPECT_EQ(exit_seen.in_tls_destructor, "exiting");
  EXPECT_TRUE(exit_seen.key_unnamed_same_id);
  EXPECT_EQ(exit_seen.key_current_panic,
            "use of ktl::thread::current() is not possible after the thread's local data has been destroyed");
}

TEST(SpawnHooks, ALongListIsFreedWithoutRecursion) {
  // 200 000 nested frees would not fit in a 256 KiB stack.
  auto h = Builder().stack_size(256 * 1024).no_hooks().spawn([] {
    for (int i = 0; i < 200000; ++i)
      ktl::thread::add_spawn_hook([](const Thread&) { return [] {}; });
  }).unwrap();
  EXPECT_TRUE(std::move(h).join().is_ok());
}

TEST(Scope, TooManyRunningThreadsIsRefused) {
  // Built directly, without a scope or any threads, so that the counter can be set to values no
  // real run would reach.
  ktl::thread::ScopeData d(ktl::thread::current());
  // The limit applies to the count before the increment. INT64_MAX is still accepted and becomes
  // 2^63; a start of 2^63 is refused. The last row, 2^64 - 2, checks a start close to the
  // wrap-around.
  struct Row {
    usize start;
    bool panics;
  } rows[] = {{0, false}, {usize{1} << 62, false}, {static_cast<usize>(INT64_MAX), false},
              {static_cast<usize>(INT64_MAX) + 1, true}, {~usize{0} - 1, true}};
  for (const Row& r : rows) {
    d.num_running_threads.store(r.start);
    auto res = catch_unwind([&] { d.increment_num_running_threads(); });
    EXPECT_EQ(res.is_err(), r.panics) << r.start;
    if (res.is_err()) {
      EXPECT_EQ(panic_text(res.unwrap_err()), "too many running threads in thread scope");
      // A refused increment must leave the count as it was, or the scope would wait for a thread
      // that never started.
      EXPECT_EQ(d.num_running_threads.load(), r.start);
    } else {
      EXPECT_EQ(d.num_running_threads.load(), r.start + 1);
    }
  }
  // No thread is running, so the count goes back to zero before d is destroyed.
  d.num_running_threads.store(0);
}
