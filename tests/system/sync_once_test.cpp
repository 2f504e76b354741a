// One-time initialisation, the reentrant lock, the barrier and thread ids.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ktl/foundation/cell/lazy.hpp"
#include "ktl/foundation/cell/once.hpp"
#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/sync/barrier.hpp"
#include "ktl/system/sync/lazy_lock.hpp"
#include "ktl/system/sync/once.hpp"
#include "ktl/system/sync/once_lock.hpp"
#include "ktl/system/sync/poison/condvar.hpp"
#include "ktl/system/sync/nonpoison/condvar.hpp"
#include "ktl/system/sync/poison/rwlock.hpp"
#include "ktl/system/sync/reentrant_lock.hpp"
#include "ktl/system/thread/current.hpp"

using namespace ktl;
using RawOnce = ktl::sys::sync::Once;

namespace {

// Copies by pointer and length, so the text needs no terminating zero and the result outlives the
// temporary String that `format` returns.
std::string s(const String& x) { return std::string(reinterpret_cast<const char*>(x.as_ptr()), x.len()); }

struct Fail {
  int code;
};
}  // namespace
// A specialisation of a `ktl::fmt` template cannot be written inside the unnamed namespace, which
// is why that namespace is closed here and opened again below. Fail itself stays private to the
// test.
template <>
struct ktl::fmt::Debug<Fail> {
  static Result fmt(const Fail& e, Formatter& f) { return f.debug_tuple_field1_finish("Fail", e.code); }
};

namespace {

// A poisoned Once, as a panicking initialiser would leave it.
void poison(sync::Once& o) {
  // The closure returns normally. It is the call to `st.poison()` that makes the run end in
  // POISONED instead of COMPLETE, so the state can be reached without throwing anything.
  o.call_once_force_mut([](sync::OnceState& st) { st.poison(); });
}

// Statics need no construction code and no destructor work.
static_assert(std::is_trivially_destructible_v<sync::Once>);
static_assert(std::is_trivially_destructible_v<sync::OnceLock<int>>);
static_assert(std::is_trivially_destructible_v<sync::LazyLock<int>>);
static_assert(std::is_trivially_destructible_v<sync::ReentrantLock<int>>);
static_assert(std::is_trivially_destructible_v<sync::Barrier>);
static_assert(std::is_trivially_destructible_v<sync::Mutex<int>>);
static_assert(std::is_trivially_destructible_v<sync::RwLock<int>>);
static_assert(std::is_trivially_destructible_v<sync::Condvar>);
static_assert(std::is_trivially_destructible_v<sync::nonpoison::Condvar>);
static_assert(std::is_trivially_destructible_v<OnceCell<int>>);
static_assert(std::is_trivially_destructible_v<LazyCell<int>>);
static_assert(sizeof(sys::sync::Mutex) == 4 && sizeof(sys::sync::RwLock) == 8);
static_assert(sizeof(sys::sync::Condvar) == 4 && sizeof(sys::sync::Once) == 4);

// `constinit` makes the build fail if one of these constructors stops being usable at compile
// time, so these five lines are a test in themselves.
constinit sync::Once STATIC_ONCE;
constinit sync::OnceLock<int> STATIC_LOCK;
// Only the lock is built at compile time; the function is stored and runs at the first
// dereference, in ForcesOnceAcrossThreads.
constinit sync::LazyLock<int> STATIC_LAZY([] { return 41 + 1; });
constinit sync::ReentrantLock<int> STATIC_REENTRANT(3);
constinit sync::Barrier STATIC_BARRIER(1);

TEST(Once, RacingCallersRunExactlyOnce) {
  for (int round = 0; round < 50; ++round) {
    // Each round needs a fresh Once, since a completed one would skip the closure and leave no
    // race to observe.
    sync::Once once;
    std::atomic<int> runs{0};
    int value = 0;  // written by the runner, read by all after call_once
    std::atomic<int> bad{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
      ts.emplace_back([&] {
        once.call_once([&] {
          // The sleep keeps the runner inside the closure long enough for other threads to arrive
          // and queue, instead of finding the work already done.
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          value = 7;
          runs++;
        });
        // This also runs in the threads that lost the race. If `call_once` let a loser return
        // before the runner had finished, it would read 0 here and be counted. `value` is a plain
        // int, so the read also depends on `call_once` ordering it after the write.
        if (value != 7) bad++;
      });
    for (auto& t : ts) t.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_TRUE(once.is_completed());
    EXPECT_EQ(once.raw().state_and_queued.load(), RawOnce::COMPLETE);  // QUEUED cleared
  }
}

TEST(Once, StatesAndPoisoning) {
  sync::Once o;
  EXPECT_EQ(o.raw().state_and_queued.load(), RawOnce::INCOMPLETE);
  EXPECT_FALSE(o.is_completed());
  poison(o);
  EXPECT_EQ(o.raw().state_and_queued.load(), RawOnce::POISONED);
  // EXPECT_DEATH runs its statement in a child process, so the panic leaves this process's `o`
  // poisoned and ready for the forced call below.
  EXPECT_DEATH(o.call_once([] {}), "Once instance has previously been poisoned");
  EXPECT_DEATH(o.wait(), "Once instance has previously been poisoned");
  bool saw_poison = false;
  // The forced variant accepts a poisoned Once and tells the closure about it through `st`. As
  // this closure does not poison again, the Once ends up complete and the earlier poisoning is
  // forgotten.
  o.call_once_force([&](const sync::OnceState& st) {
    saw_poison = st.is_poisoned();
    EXPECT_EQ(s(format("{:?}", st)), "OnceState { poisoned: true }");
  });
  EXPECT_TRUE(saw_poison);
  EXPECT_TRUE(o.is_completed());
  // Both waits must return at once now. `wait` panicked on the same object a few lines earlier, so
  // this shows that completion clears the poison for waiters too.
  o.wait();
  o.wait_force();
  int calls = 0;
  o.call_once([&] { calls++; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(s(format("{:?}", o)), "Once { .. }");
}

TEST(Once, WaitForceWaitsThroughPoisonUntilCompleted) {
  static sync::Once o;
  poison(o);
  std::atomic<bool> done{false};
  std::thread w([&] {
    o.wait_force();
    done = true;
  });
  // Gives the waiter time to reach its sleep. `wait_force` treats a poisoned Once as not finished
  // yet, where `wait` would panic.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done.load());
  // The queued flag shares one word with the state, so it is tested with a mask and not by
  // equality. It proves that the thread is really waiting and not merely late.
  EXPECT_TRUE(o.raw().state_and_queued.load() & RawOnce::QUEUED);
  // An empty closure is enough to complete the Once. It must also wake the sleeper, or the join
  // below would hang.
  o.call_once_force([](const sync::OnceState&) {});
  w.join();
  EXPECT_TRUE(done.load());
}

TEST(Once, StaticOnce) {
  int n = 0;
  // STATIC_ONCE stays completed for the rest of the process, so the count of 1 holds only while
  // nothing else has completed it first.
  STATIC_ONCE.call_once([&] { n++; });
  STATIC_ONCE.call_once([&] { n++; });
  EXPECT_EQ(n, 1);
}

TEST(OnceLock, GetOrInitRace) {
  static sync::OnceLock<int> lock;
  std::atomic<int> runs{0};
  std::vector<std::thread> ts;
  std::atomic<int> sum{0};
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      // Every thread offers a different value, so the sum shows whether they all received the
      // winner's. If thread 3 wins, each call gives 103 and the sum is 824, which is 8 * 103.
      sum += lock.get_or_init([&] {
        runs++;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        return 100 + i;
      });
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(sum.load(), 8 * lock.get().unwrap());
}

TEST(OnceLock, FallibleInitLeavesItEmptyAndUsable) {
  sync::OnceLock<int> l;
  // The error goes straight back to the caller and the lock returns to empty, not poisoned, which
  // is why the `get_or_init` below can still fill it.
  auto r = l.get_or_try_init([]() -> Result<int, Fail> { return Err(Fail{3}); });
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(std::move(r).unwrap_err().code, 3);
  EXPECT_TRUE(l.get().is_none());
  EXPECT_EQ(l.get_or_init([] { return 5; }), 5);
  // The lock already holds 5, so the stored value comes back as a success and this closure's error
  // never appears.
  auto r2 = l.get_or_try_init([]() -> Result<int, Fail> { return Err(Fail{4}); });
  EXPECT_EQ(*std::move(r2).unwrap(), 5);
  EXPECT_EQ(l.wait(), 5);
}

TEST(OnceLock, SetTryInsertTake) {
  sync::OnceLock<std::string> l;
  EXPECT_EQ(s(format("{:?}", l.get().is_some())), "false");
  EXPECT_TRUE(l.set("a").is_ok());
  auto again = l.set("b");
  ASSERT_TRUE(again.is_err());
  EXPECT_EQ(std::move(again).unwrap_err(), "b");  // returned unchanged
  // The error pair holds a reference to the value already stored, then the rejected argument. `l`
  // must stay filled while `pair.first` is read.
  auto ti = l.try_insert("c");
  ASSERT_TRUE(ti.is_err());
  auto pair = std::move(ti).unwrap_err();
  EXPECT_EQ(*pair.first, "a");
  EXPECT_EQ(pair.second, "c");
  l.get_mut().unwrap() += "!";
  // The copy owns its own string. After `take` empties `l`, the copy still holds "a!", so the two
  // compare unequal.
  sync::OnceLock<std::string> copy(l);
  EXPECT_TRUE(copy == l);
  EXPECT_EQ(l.take().unwrap(), "a!");
  EXPECT_TRUE(l.get().is_none());
  EXPECT_FALSE(copy == l);
  // `take` put the lock back to its unset state, so a second `set` succeeds where the one for "b"
  // failed.
  EXPECT_TRUE(l.set("d").is_ok());
  EXPECT_EQ(std::move(l).into_inner().unwrap(), "d");
  STATIC_LOCK.get_or_init([] { return 9; });
  EXPECT_EQ(s(format("{:?}", STATIC_LOCK)), "OnceLock(9)");
  sync::OnceLock<int> empty;
  EXPECT_EQ(s(format("{:?}", empty)), "OnceLock(<uninit>)");
}

TEST(OnceLock, DestroysItsValue) {
  static int drops = 0;
  struct D {
    bool live = true;
    D() = default;
    // Clears the source's flag so that only the last owner counts as a drop. Without this, each
    // temporary moved on the way into the lock would add to `drops`.
    D(D&& o) noexcept { o.live = false; }
    ~D() {
      if (live) drops++;
    }
  };
  drops = 0;
  { sync::OnceLock<D> l; (void)l.get_or_init([] { return D(); }); }
  EXPECT_EQ(drops, 1);
  { sync::OnceLock<D> l; }
  // The count stays at 1 because a lock that was never filled must not run the destructor on its
  // empty storage.
  EXPECT_EQ(drops, 1);
}

TEST(LazyLock, ForcesOnceAcrossThreads) {
  static std::atomic<int> runs{0};
  static sync::LazyLock<int> lazy([] {
    runs++;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 11;
  });
  // Formatting must not force the value. If it did, this text would already show 11.
  EXPECT_EQ(s(format("{:?}", lazy)), "LazyLock(<uninit>)");
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      if (*lazy != 11) bad++;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(s(format("{:?}", lazy)), "LazyLock(11)");
  EXPECT_EQ(*STATIC_LAZY, 42);
}

TEST(LazyLock, IntoInnerAndForceMut) {
  sync::LazyLock<int> a([] { return 1; });
  // A lock that was never forced has no value to give, so the error carries the initialiser back,
  // and calling it yields 1.
  auto fa = sync::LazyLock<int>::into_inner(std::move(a));
  ASSERT_TRUE(fa.is_err());
  EXPECT_EQ(std::move(fa).unwrap_err()(), 1);  // the function itself
  sync::LazyLock<int> b([] { return 2; });
  // Runs the initialiser first and then gives mutable access: 2 + 10 = 12, which both `get` and
  // `into_inner` must see.
  b.force_mut() += 10;
  EXPECT_EQ(b.get().unwrap(), 12);
  auto inner = sync::LazyLock<int>::into_inner(std::move(b));
  ASSERT_TRUE(inner.is_ok());
  EXPECT_EQ(std::move(inner).unwrap_unchecked(), 12);
}

TEST(LazyLock, PoisonedForcePanics) {
  sync::LazyLock<int> l([] { return 1; });
  // As after a panicked initialiser: the Once is poisoned.
  reinterpret_cast<sync::Once&>(l).raw().state_and_queued.store(RawOnce::POISONED);
  EXPECT_DEATH((void)l.force(), "LazyLock instance has previously been poisoned");
  // Puts the unforced state back before `l` is destroyed, because the death test changed nothing
  // in this process.
  reinterpret_cast<sync::Once&>(l).raw().state_and_queued.store(RawOnce::INCOMPLETE);
}

TEST(OnceCell, Operations) {
  OnceCell<int> c;
  EXPECT_EQ(s(format("{:?}", c)), "OnceCell(<uninit>)");
  EXPECT_TRUE(c.get().is_none());
  auto r = c.get_or_try_init([]() -> Result<int, Fail> { return Err(Fail{1}); });
  EXPECT_TRUE(r.is_err());
  EXPECT_TRUE(c.get().is_none());
  EXPECT_EQ(c.get_or_init([] { return 4; }), 4);
  // A refused `set` hands back its own argument, 5, while the cell keeps 4.
  EXPECT_EQ(std::move(c.set(5)).unwrap_err(), 5);
  auto ti = c.try_insert(6);
  ASSERT_TRUE(ti.is_err());
  EXPECT_EQ(*std::move(ti).unwrap_err().first, 4);
  EXPECT_EQ(s(format("{:?}", c)), "OnceCell(4)");
  EXPECT_EQ(c.take().unwrap(), 4);
  EXPECT_TRUE(c.set(8).is_ok());
  EXPECT_EQ(std::move(c).into_inner().unwrap(), 8);
}

TEST(OnceCell, ReentrantInitPanics) {
  OnceCell<int> c;
  // The inner `set` succeeds because the cell is still empty while the initialiser runs. The outer
  // call then finds it filled when it comes to store 2, and panics instead of overwriting the
  // value.
  EXPECT_DEATH((void)c.get_or_init([&] {
    (void)c.set(1);
    return 2;
  }),
               "reentrant init");
}

TEST(LazyCell, ForcePoisonAndIntoInner) {
  int runs = 0;
  auto f = [&runs] {
    runs++;
    return 3;
  };
  // The lambda captures `runs`, so its own type has to be named as the second template argument.
  LazyCell<int, decltype(f)> c(f);
  EXPECT_EQ(s(format("{:?}", c)), "LazyCell(<uninit>)");
  EXPECT_EQ(*c, 3);
  EXPECT_EQ(*c, 3);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(s(format("{:?}", c)), "LazyCell(3)");
  c.force_mut() = 4;
  auto inner = LazyCell<int, decltype(f)>::into_inner(std::move(c));
  ASSERT_TRUE(inner.is_ok());
  EXPECT_EQ(std::move(inner).unwrap_unchecked(), 4);

  // A function that re-enters its own cell finds it Poisoned (running).
  static LazyCell<int> self([] { return *self + 1; });
  // `self` is static, so its function can name it without a capture. The outer dereference starts
  // the function, whose own `*self` then panics.
  EXPECT_DEATH((void)*self, "LazyCell instance has previously been poisoned");
}

TEST(ReentrantLock, NestedHoldsBlockOthersUntilLastDrop) {
  static sync::ReentrantLock<std::atomic<int>> l;
  // One thread takes three holds, the last through `try_lock`. Each is released below by moving
  // its guard into a block-local variable, and the lock may open only after the third release.
  auto a = l.lock();
  auto b = l.lock();
  auto c = l.try_lock();
  ASSERT_TRUE(c.is_some());
  std::atomic<bool> got{false};
  std::thread t([&] {
    EXPECT_TRUE(l.try_lock().is_none());
    auto g = l.lock();
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  { auto drop = std::move(c); }
  { auto drop = std::move(b); }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Two of the three holds are gone, but `a` still owns the lock. An unlock that ignored the depth
  // would have let the other thread in by now.
  EXPECT_FALSE(got.load());
  { auto drop = std::move(a); }
  t.join();
  EXPECT_TRUE(got.load());
}

TEST(ReentrantLock, ExclusionUnderContentionAndDebug) {
  static sync::ReentrantLock<std::atomic<int>> l;
  static int plain = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([] {
      for (int j = 0; j < 20'000; ++j) {
        auto g = l.lock();
        auto g2 = l.lock();
        // A plain int on purpose: 8 threads times 20,000 steps reach 160,000 only if no two
        // increments overlap. The second guard also checks that dropping the inner hold does not
        // open the lock early.
        plain = plain + 1;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(plain, 160'000);
  EXPECT_EQ(s(format("{:?}", STATIC_REENTRANT)), "ReentrantLock { data: 3, .. }");
  std::thread holder;
  std::atomic<bool> held{false}, release{false};
  // The holder has to be another thread. The lock is reentrant, so a hold by the formatting thread
  // would still let it read and print the data.
  holder = std::thread([&] {
    auto g = STATIC_REENTRANT.lock();
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  EXPECT_EQ(s(format("{:?}", STATIC_REENTRANT)), "ReentrantLock { data: <locked>, .. }");
  release = true;
  holder.join();
}

TEST(Barrier, GenerationsAndLeaders) {
  static sync::Barrier b(3);
  constexpr int GENERATIONS = 200;
  std::atomic<int> leaders{0};
  std::atomic<int> arrived{0};
  std::atomic<bool> early{false};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&] {
      for (int g = 0; g < GENERATIONS; ++g) {
        // Counted before waiting, so whoever leaves generation `g` must see at least 3 * (g + 1)
        // arrivals, for example 6 when g is 1. The count may be higher, as faster threads can
        // already have entered the next generation, hence the `<` in the check.
        arrived++;
        if (b.wait().is_leader()) leaders++;
        // Nobody leaves a generation before all three arrived.
        if (arrived.load() < 3 * (g + 1)) early = true;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(leaders.load(), GENERATIONS);
  EXPECT_FALSE(early.load());
  EXPECT_TRUE(STATIC_BARRIER.wait().is_leader());
  // A barrier for zero threads behaves like one for a single thread: each caller passes at once
  // and is the leader.
  sync::Barrier zero(0);
  EXPECT_TRUE(zero.wait().is_leader());
  EXPECT_EQ(s(format("{:?}", b)), "Barrier { .. }");
  EXPECT_EQ(s(format("{:?}", zero.wait())), "BarrierWaitResult { is_leader: true }");
}

TEST(Barrier, FirstTwoBlockUntilThird) {
  static sync::Barrier b(3);
  std::atomic<int> out{0}, leaders{0};
  // The last to arrive leads; on a loaded machine that need not be main.
  auto side = [&] {
    if (b.wait().is_leader()) leaders++;
    out++;
  };
  std::thread t1(side);
  std::thread t2(side);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(out.load(), 0);
  if (b.wait().is_leader()) leaders++;
  t1.join();
  t2.join();
  EXPECT_EQ(out.load(), 2);
  EXPECT_EQ(leaders.load(), 1);
}

TEST(ThreadId, UniqueStableNeverZero) {
  thread::ThreadId me = thread::current_id();
  EXPECT_NE(me.as_u64(), 0u);
  EXPECT_EQ(thread::current_id(), me);
  // Sized in advance so that each thread writes only its own element. No lock is needed, and the
  // joins come before the first read.
  std::vector<u64> ids(8);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back([&, i] { ids[i] = thread::current_id().as_u64(); });
  for (auto& t : ts) t.join();
  std::set<u64> uniq(ids.begin(), ids.end());
  uniq.insert(me.as_u64());
  EXPECT_EQ(uniq.size(), 9u);
  // Ids are handed out in rising order, so a new one must exceed all those the finished threads
  // received.
  EXPECT_GT(thread::ThreadId::new_().as_u64(), *std::max_element(ids.begin(), ids.end()));
  EXPECT_EQ(s(format("{:?}", thread::ThreadId::from_u64(12))), "ThreadId(12)");
}

TEST(ThreadId, ExhaustedCounterPanics) {
  // The counter is shared by the whole process. Setting it to its maximum inside the death test's
  // child keeps later tests able to create ids.
  EXPECT_DEATH(
      {
        thread::id::COUNTER.store(~u64{0});
        (void)thread::ThreadId::new_();
      },
      "failed to generate unique thread ID: bitspace exhausted");
}

}  // namespace
