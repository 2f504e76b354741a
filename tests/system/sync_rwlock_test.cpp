// The bare reader-writer lock's state machine and the RwLock families.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/panicking/count.hpp"
#include "ktl/system/sync/nonpoison/rwlock.hpp"
#include "ktl/system/sync/poison/rwlock.hpp"
#include "ktl/system/internal/sync/rwlock/futex.hpp"

using namespace ktl;
using Raw = ktl::sys::sync::RwLock;

namespace {

std::string s(const String& x) { return std::string(reinterpret_cast<const char*>(x.as_ptr()), x.len()); }

// Raises this thread's panic count for as long as the object lives, so that guards dropped
// meanwhile behave as if the thread were unwinding. The destructor must run on the same path, or
// later guards would be misjudged too.
struct FakePanic {
  FakePanic() { (void)panicking::panic_count::increase(false); }
  ~FakePanic() { panicking::panic_count::decrease(); }
};

// Spins until `pred` holds, failing the test after 5 s.
template <class F>
bool eventually(F pred) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred()) {
    // Only reports the timeout; the test fails because callers wrap the call in ASSERT_TRUE. The
    // predicate is tried before the clock is read, so a condition that already holds returns
    // without sleeping.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

TEST(RwLockState, Predicates) {
  struct Case {
    u32 state;
    bool unlocked, write_locked, read_lockable, after_wakeup, max;
  };
  // The columns differ mainly on the waiting bits. After a wakeup a reader may join others even
  // though a writer waits (3 | WRITERS_WAITING), but not while READERS_WAITING is set, and not
  // when the count is 0. WRITERS_WAITING alone still counts as unlocked, because nobody holds the
  // lock.
  const Case cases[] = {
      {0, true, false, true, false, false},
      {1, false, false, true, true, false},
      {Raw::WRITE_LOCKED, false, true, false, false, false},
      {Raw::MAX_READERS, false, false, false, false, true},
      {Raw::MAX_READERS - 1, false, false, true, true, false},
      {3 | Raw::WRITERS_WAITING, false, false, false, true, false},
      {3 | Raw::READERS_WAITING, false, false, false, false, false},
      {Raw::WRITE_LOCKED | Raw::WRITERS_WAITING, false, true, false, false, false},
      {Raw::WRITERS_WAITING, true, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(Raw::is_unlocked(c.state), c.unlocked);
    EXPECT_EQ(Raw::is_write_locked(c.state), c.write_locked);
    EXPECT_EQ(Raw::is_read_lockable(c.state), c.read_lockable);
    // One comparison covers every reason to refuse a reader: the full count, the write-locked
    // value and both waiting bits all put the state at 0x3FFF'FFFE or above.
    EXPECT_EQ(Raw::is_read_lockable(c.state), c.state < 0x3FFF'FFFE);
    EXPECT_EQ(Raw::is_read_lockable_after_wakeup(c.state), c.after_wakeup);
    EXPECT_EQ(Raw::has_reached_max_readers(c.state), c.max);
  }
  EXPECT_EQ(Raw::DOWNGRADE, 0xC000'0002u);
  // The sum wraps in 32 bits: 0x3FFF'FFFF + 0xC000'0002 leaves 1, which is one reader. The same
  // addition leaves waiting bits as they were.
  EXPECT_EQ(Raw::WRITE_LOCKED + Raw::DOWNGRADE, 1u);
}

TEST(RwLockState, UncontendedTransitions) {
  Raw l;
  l.read();
  l.read();
  EXPECT_EQ(l.state.load(), 2u);
  EXPECT_FALSE(l.try_write());
  l.read_unlock();
  l.read_unlock();
  EXPECT_EQ(l.state.load(), 0u);
  l.write();
  EXPECT_EQ(l.state.load(), Raw::WRITE_LOCKED);
  EXPECT_FALSE(l.try_read());
  // Goes from write-locked to a count of one reader without passing through 0, so no other writer
  // could slip in. The `try_read` below makes it two readers, hence the two unlocks.
  l.downgrade();
  EXPECT_EQ(l.state.load(), 1u);
  EXPECT_TRUE(l.try_read());
  l.read_unlock();
  l.read_unlock();
  EXPECT_TRUE(l.try_write());
  l.write_unlock();
  EXPECT_EQ(l.state.load(), 0u);
  // The last reader with only readers waiting leaves the bit alone (no wake).
  l.state.store(1 | Raw::READERS_WAITING);
  l.read_unlock();
  EXPECT_EQ(l.state.load(), Raw::READERS_WAITING);
  // The counter moves only when a writer is to be woken, so it must still be 0.
  EXPECT_EQ(l.writer_notify.load(), 0u);
}

TEST(RwLockState, MaxReaders) {
  Raw l;
  // Writing the state directly stands in for taking that many read locks. `try_read` simply
  // refuses at the limit, while `read` panics.
  l.state.store(Raw::MAX_READERS);
  EXPECT_FALSE(l.try_read());
  EXPECT_DEATH(l.read(), "too many active read locks on RwLock");
}

TEST(RwLockState, WakeWriterOrReadersClearsBits) {
  Raw l;
  l.wake_writer_or_readers(Raw::WRITERS_WAITING);  // state is still 0: CAS fails, nothing happens
  EXPECT_EQ(l.writer_notify.load(), 0u);
  l.state.store(Raw::WRITERS_WAITING);
  // Now the state matches the argument, so the bit is cleared and the writer counter goes from 0
  // to 1.
  l.wake_writer_or_readers(Raw::WRITERS_WAITING);
  EXPECT_EQ(l.state.load(), 0u);
  EXPECT_EQ(l.writer_notify.load(), 1u);
  // Both waiting, no writer asleep: the readers are woken as well.
  l.state.store(Raw::WRITERS_WAITING | Raw::READERS_WAITING);
  // The writer is tried first, which moves the counter to 2. As no thread sleeps on it, the call
  // goes on to clear the readers' bit, so waiting readers are not left asleep.
  l.wake_writer_or_readers(Raw::WRITERS_WAITING | Raw::READERS_WAITING);
  EXPECT_EQ(l.state.load(), 0u);
  EXPECT_EQ(l.writer_notify.load(), 2u);
  // The argument 1 means that a reader still holds the lock, which breaks the rule that this may
  // be called only on an unlocked state. The parentheses are escaped because the text is matched
  // as a regular expression.
  EXPECT_DEATH(l.wake_writer_or_readers(1), "assertion failed: is_unlocked\\(state\\)");
}

TEST(RwLock, WriterPreferredOverNewReaders) {
  static Raw l;
  l.read();  // a reader holds it
  std::atomic<bool> writer_in{false}, reader_in{false};
  std::thread w([&] {
    l.write();
    writer_in = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    l.write_unlock();
  });
  // The reader thread may start only once the writer is known to be queued; otherwise it could
  // join the first reader and the test would prove nothing.
  ASSERT_TRUE(eventually([] { return Raw::has_writers_waiting(l.state.load()); }));
  // A new reader queues behind the waiting writer although only readers hold it.
  std::thread r([&] {
    l.read();
    reader_in = true;
    // Checks the order from the inside: by the time this reader gets the lock, the writer must
    // have had its turn.
    EXPECT_TRUE(writer_in.load());
    l.read_unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(reader_in.load());
  EXPECT_FALSE(writer_in.load());
  // Dropping the last read hold with a writer queued wakes that writer, and its own unlock later
  // lets the waiting reader in.
  l.read_unlock();
  w.join();
  r.join();
  EXPECT_TRUE(reader_in.load());
  EXPECT_EQ(l.state.load(), 0u);
}

TEST(RwLock, DowngradeLetsWaitingReaderInAlthoughAWriterWaits) {
  static Raw l;
  l.write();
  std::atomic<bool> reader_in{false}, reader_may_leave{false};
  // Once the reader has set the readers-waiting bit it has slept (or is
  // about to, and then finds the word changed): either way it counts as
  // woken and may join a downgraded lock.
  std::thread r([&] {
    l.read();
    reader_in = true;
    while (!reader_may_leave) std::this_thread::sleep_for(std::chrono::microseconds(100));
    l.read_unlock();
  });
  ASSERT_TRUE(eventually([] { return Raw::has_readers_waiting(l.state.load()); }));
  std::atomic<bool> writer_done{false};
  std::thread w([&] {
    l.write();
    writer_done = true;
    l.write_unlock();
  });
  ASSERT_TRUE(eventually([] { return Raw::has_writers_waiting(l.state.load()); }));
  l.downgrade();
  ASSERT_TRUE(eventually([&] { return reader_in.load(); }));
  EXPECT_FALSE(writer_done.load());
  EXPECT_EQ(l.state.load() & Raw::MASK, 2u);  // us and the woken reader
  l.read_unlock();
  reader_may_leave = true;
  r.join();
  w.join();
  EXPECT_TRUE(writer_done.load());
  EXPECT_EQ(l.state.load(), 0u);
}

TEST(RwLock, EightReadersOneWriterConsistency) {
  struct Pair {
    u64 a, b;
  };
  static sync::RwLock<Pair> l(Pair{0, 0});
  std::atomic<bool> stop{false}, torn{false};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      while (!stop) {
        auto g = l.read().unwrap();
        // The writer raises the two fields in separate steps under one guard, so a difference
        // means that a reader got in between them.
        if (g->a != g->b) torn = true;
      }
    });
  for (int i = 0; i < 20'000; ++i) {
    auto g = l.write().unwrap();
    g->a++;
    g->b++;
  }
  stop = true;
  for (auto& t : ts) t.join();
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(l.read().unwrap()->a, 20'000u);
}

TEST(RwLock, PoisoningByWritersOnly) {
  sync::RwLock<int> l(1);
  {
    auto r = l.read().unwrap();
    FakePanic p;
    // Locals are destroyed in reverse order, so `moved` is dropped while `p` still raises the
    // panic count. The guard left in `r` would go only after `p`, too late to test anything.
    auto moved = std::move(r);
  }
  EXPECT_FALSE(l.is_poisoned());
  {
    auto w = l.write().unwrap();
    *w = 2;
    FakePanic p;
    // Same order as above, but with a write guard taken before the panic began, so dropping it
    // poisons the lock.
    auto moved = std::move(w);
  }
  EXPECT_TRUE(l.is_poisoned());
  auto r = l.read();
  ASSERT_TRUE(r.is_err());
  // The error still contains a read guard, so the value can be read through it. That guard has to
  // be dropped before the write attempts below.
  EXPECT_EQ(*r.err_ref().get_ref().operator->(), 2);
  { auto drop = std::move(r); }
  EXPECT_TRUE(l.try_write().err_ref().is_poisoned());
  {
    // `w` is an error, yet the guard inside it holds the write lock. `try_read` therefore reports
    // that it would block, and not the poisoning.
    auto w = l.write();
    EXPECT_TRUE(l.try_read().err_ref().is_would_block());
  }
  l.clear_poison();
  EXPECT_EQ(l.replace(3).unwrap(), 2);
  EXPECT_EQ(l.get_cloned().unwrap(), 3);
  EXPECT_EQ(std::move(l).into_inner().unwrap(), 3);
}

TEST(RwLock, GuardDowngradeAndMaps) {
  struct P {
    int a, b;
  };
  sync::RwLock<P> l(P{1, 2});
  {
    auto w = l.write().unwrap();
    w->a = 10;
    // Consumes the write guard and gives a read guard for the same hold. Other readers can now
    // enter while writers are still refused.
    auto r = sync::RwLockWriteGuard<P>::downgrade(std::move(w));
    EXPECT_EQ(r->a, 10);
    EXPECT_TRUE(l.try_read().is_ok());
    EXPECT_TRUE(l.try_write().is_err());
  }
  {
    // The mapped guard exposes only `b` but keeps the whole lock held until it is dropped.
    auto m = sync::RwLockReadGuard<P>::map(l.read().unwrap(), [](const P& p) -> const int& { return p.b; });
    EXPECT_EQ(*m, 2);
  }
  {
    auto m = sync::RwLockWriteGuard<P>::map(l.write().unwrap(), [](P& p) -> int& { return p.b; });
    *m = 20;
  }
  // When the closure finds nothing, the error hands back the original write guard. The lock stays
  // held until `f` is moved out and dropped, which must happen before the read below.
  auto f = sync::RwLockWriteGuard<P>::filter_map(l.write().unwrap(), [](P&) { return Option<int&>(); });
  EXPECT_TRUE(f.is_err());
  { auto drop = std::move(f); }
  EXPECT_EQ(l.read().unwrap()->b, 20);

  sync::nonpoison::RwLock<P> n(P{5, 6});
  {
    auto w = n.write();
    w->a = 50;
    auto r = sync::nonpoison::RwLockWriteGuard<P>::downgrade(std::move(w));
    EXPECT_TRUE(n.try_write().is_err());
    EXPECT_TRUE(n.try_read().is_ok());
  }
  EXPECT_EQ(n.read()->a, 50);
  EXPECT_EQ(n.replace(P{7, 8}).a, 50);
}

TEST(RwLock, DebugForms) {
  sync::RwLock<int> l(4);
  EXPECT_EQ(s(format("{:?}", l)), "RwLock { data: 4, poisoned: false, .. }");
  {
    auto r = l.read().unwrap();
    EXPECT_EQ(s(format("{:?}", l)), "RwLock { data: 4, poisoned: false, .. }");
    EXPECT_EQ(s(format("{:?}", r)), "4");
  }
  {
    auto w = l.write().unwrap();
    // Formatting must try the lock and not wait for it. This thread holds the write lock itself,
    // so waiting would never end.
    EXPECT_EQ(s(format("{:?}", l)), "RwLock { data: <locked>, poisoned: false, .. }");
  }
  sync::nonpoison::RwLock<int> n(3);
  // This variant keeps no poison state, so its output has no such field.
  EXPECT_EQ(s(format("{:?}", n)), "RwLock { data: 3, .. }");
}

}  // namespace
