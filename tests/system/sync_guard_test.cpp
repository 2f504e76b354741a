// The guards of both lock families: Debug forms, chained maps, poisoning
// through mapped guards, move-assignment releasing the held lock.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/panicking/count.hpp"
#include "ktl/system/sync/nonpoison/mutex.hpp"
#include "ktl/system/sync/nonpoison/rwlock.hpp"
#include "ktl/system/sync/poison/mutex.hpp"
#include "ktl/system/sync/poison/rwlock.hpp"

using namespace ktl;

namespace {

std::string s(const String& x) { return std::string(reinterpret_cast<const char*>(x.as_ptr()), x.len()); }

// Raises the panic count for the length of a scope, without unwinding. Locals are destroyed in
// reverse order, so a guard declared after it is dropped while the thread still counts as
// panicking, and one declared before it is dropped afterwards.
struct FakePanic {
  FakePanic() { (void)panicking::panic_count::increase(false); }
  ~FakePanic() { panicking::panic_count::decrease(); }
};

struct P {
  int a, b;
};
struct Inner {
  int x;
};
// Two levels deep, so that a guard can be narrowed from Outer to Inner and then from Inner to int.
struct Outer {
  Inner in;
  int y;
};
// No Debug: a guard prints its own name.
struct Opaque {
  int v;
};

TEST(SyncGuard, DebugNamesWithoutDebugValue) {
  sync::Mutex<Opaque> m(Opaque{1});
  {
    auto g = m.lock().unwrap();
    EXPECT_EQ(s(format("{:?}", g)), "MutexGuard { .. }");
    // Mapping consumes g and hands its lock to mg. The identity function keeps the value type, so
    // only the guard's own name changes in the output.
    auto mg = sync::MutexGuard<Opaque>::map(std::move(g), [](Opaque& o) -> Opaque& { return o; });
    EXPECT_EQ(s(format("{:?}", mg)), "MappedMutexGuard { .. }");
  }
  sync::RwLock<Opaque> l(Opaque{2});
  {
    auto r = l.read().unwrap();
    EXPECT_EQ(s(format("{:?}", r)), "RwLockReadGuard { .. }");
    auto mr = sync::RwLockReadGuard<Opaque>::map(std::move(r), [](const Opaque& o) -> const Opaque& { return o; });
    EXPECT_EQ(s(format("{:?}", mr)), "MappedRwLockReadGuard { .. }");
  }
  {
    // The read guards ended with the block above. Were one still alive, this thread would be
    // waiting for a lock that it holds itself.
    auto w = l.write().unwrap();
    EXPECT_EQ(s(format("{:?}", w)), "RwLockWriteGuard { .. }");
    auto mw = sync::RwLockWriteGuard<Opaque>::map(std::move(w), [](Opaque& o) -> Opaque& { return o; });
    EXPECT_EQ(s(format("{:?}", mw)), "MappedRwLockWriteGuard { .. }");
  }
  sync::nonpoison::Mutex<Opaque> nm(Opaque{3});
  {
    auto g = nm.lock();
    EXPECT_EQ(s(format("{:?}", g)), "MutexGuard { .. }");
    auto mg = sync::nonpoison::MutexGuard<Opaque>::map(std::move(g), [](Opaque& o) -> Opaque& { return o; });
    EXPECT_EQ(s(format("{:?}", mg)), "MappedMutexGuard { .. }");
  }
  sync::nonpoison::RwLock<Opaque> nl(Opaque{4});
  {
    auto r = nl.read();
    EXPECT_EQ(s(format("{:?}", r)), "RwLockReadGuard { .. }");
    auto mr = sync::nonpoison::RwLockReadGuard<Opaque>::map(std::move(r),
                                                            [](const Opaque& o) -> const Opaque& { return o; });
    EXPECT_EQ(s(format("{:?}", mr)), "MappedRwLockReadGuard { .. }");
  }
  {
    auto w = nl.write();
    EXPECT_EQ(s(format("{:?}", w)), "RwLockWriteGuard { .. }");
    auto mw = sync::nonpoison::RwLockWriteGuard<Opaque>::map(std::move(w), [](Opaque& o) -> Opaque& { return o; });
    EXPECT_EQ(s(format("{:?}", mw)), "MappedRwLockWriteGuard { .. }");
  }
}

TEST(SyncGuard, MappedGuardsMapAgainAndPrintTheirPart) {
  sync::RwLock<Outer> l(Outer{{1}, 2});
  {
    auto r = sync::RwLockReadGuard<Outer>::map(l.read().unwrap(), [](const Outer& o) -> const Inner& { return o.in; });
    // map is a static function of the guard type, and decltype names the mapped type without
    // spelling it out. The lock taken by read() passes from r to rr without being released.
    auto rr = std::remove_reference_t<decltype(r)>::map(std::move(r), [](const Inner& i) -> const int& { return i.x; });
    // int has a Debug form, so the guard prints the value it points to instead of its name.
    EXPECT_EQ(s(format("{:?}", rr)), "1");
    // A second reader gets in and a writer does not, which shows that the mapped guard still holds
    // a read lock. The guard from try_read dies at the end of its statement and does not influence
    // the next check.
    EXPECT_TRUE(l.try_read().is_ok());
    EXPECT_TRUE(l.try_write().is_err());
    // An empty option means that the part was not found. The guard then comes back as the error,
    // still holding the lock and still pointing at 1.
    auto none = std::remove_reference_t<decltype(rr)>::filter_map(std::move(rr),
                                                                  [](const int&) { return Option<const int&>(); });
    ASSERT_TRUE(none.is_err());
    EXPECT_EQ(*none.err_ref(), 1);
  }
  // Succeeds only if the whole chain of moves released the read lock exactly when its last owner
  // went out of scope.
  EXPECT_TRUE(l.try_write().is_ok());
  {
    auto w = sync::RwLockWriteGuard<Outer>::map(l.write().unwrap(), [](Outer& o) -> Inner& { return o.in; });
    auto some = std::remove_reference_t<decltype(w)>::filter_map(std::move(w),
                                                                 [](Inner& i) { return Option<int&>(i.x); });
    ASSERT_TRUE(some.is_ok());
    auto ww = std::move(some).unwrap();
    *ww = 10;
    // Even readers are refused, so the lock is still exclusive after two mappings.
    EXPECT_TRUE(l.try_read().is_err());
  }
  // The write through the innermost guard reached the field inside the lock, not a copy of it.
  EXPECT_EQ(l.read().unwrap()->in.x, 10);

  sync::nonpoison::RwLock<Outer> n(Outer{{3}, 4});
  {
    auto r = sync::nonpoison::RwLockReadGuard<Outer>::filter_map(n.read(), [](const Outer& o) {
      return Option<const int&>(o.y);
    });
    ASSERT_TRUE(r.is_ok());
    EXPECT_EQ(*r.ok_ref(), 4);
    EXPECT_TRUE(n.try_write().is_err());
  }
  {
    auto w = sync::nonpoison::RwLockWriteGuard<Outer>::filter_map(n.write(),
                                                                 [](Outer& o) { return Option<Inner&>(o.in); });
    ASSERT_TRUE(w.is_ok());
    auto ww = std::move(w).unwrap();
    auto x = std::remove_reference_t<decltype(ww)>::map(std::move(ww), [](Inner& i) -> int& { return i.x; });
    *x = 30;
  }
  EXPECT_EQ(n.read()->in.x, 30);

  sync::nonpoison::Mutex<Outer> nm(Outer{{5}, 6});
  {
    // The refused guard is recovered with unwrap_err and mapped again below. The lock is held
    // throughout, so no other thread could change the value between the two attempts.
    auto none = sync::nonpoison::MutexGuard<Outer>::filter_map(nm.lock(), [](Outer&) { return Option<int&>(); });
    ASSERT_TRUE(none.is_err());
    auto g = std::move(none).unwrap_err();
    auto in = sync::nonpoison::MutexGuard<Outer>::map(std::move(g), [](Outer& o) -> Inner& { return o.in; });
    auto x = std::remove_reference_t<decltype(in)>::filter_map(std::move(in),
                                                               [](Inner& i) { return Option<int&>(i.x); });
    ASSERT_TRUE(x.is_ok());
    *x.ok_ref() = 50;
    EXPECT_TRUE(nm.try_lock().is_err());
  }
  EXPECT_EQ(nm.lock()->in.x, 50);
}

TEST(SyncGuard, PoisoningThroughEachWriteGuard) {
  // A read guard dropped during a panic does not poison.
  sync::RwLock<Outer> l(Outer{{1}, 2});
  {
    auto r = l.read().unwrap();
    auto m = sync::RwLockReadGuard<Outer>::map(std::move(r), [](const Outer& o) -> const int& { return o.y; });
    // Declared after m and before moved, so moved is dropped first, with the panic count still
    // raised. Without the extra move, m would outlive p and be dropped when the panic is already
    // over.
    FakePanic p;
    auto moved = std::move(m);
  }
  EXPECT_FALSE(l.is_poisoned());
  // A mapped write guard of a mapped write guard poisons.
  {
    auto w = sync::RwLockWriteGuard<Outer>::map(l.write().unwrap(), [](Outer& o) -> Inner& { return o.in; });
    auto x = std::remove_reference_t<decltype(w)>::map(std::move(w), [](Inner& i) -> int& { return i.x; });
    FakePanic p;
    auto moved = std::move(x);
  }
  EXPECT_TRUE(l.is_poisoned());
  {
    // A poisoned lock is still acquired: the error carries the read guard, and get_ref reaches the
    // value through it. The lock stays held until r leaves the block.
    auto r = l.read();
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.err_ref().get_ref()->in.x, 1);
  }
  // Needed before the next write(), whose unwrap would otherwise fail on the old poison.
  l.clear_poison();
  // Taken while already panicking: no poisoning on release.
  {
    FakePanic p;
    // The guard is again dropped while panicking, but the panic was there before the lock was
    // taken. Poisoning needs a panic that begins while the guard is held.
    auto w = sync::RwLockWriteGuard<Outer>::map(l.write().unwrap(), [](Outer& o) -> int& { return o.y; });
  }
  EXPECT_FALSE(l.is_poisoned());

  sync::Mutex<Outer> m(Outer{{3}, 4});
  {
    auto g = sync::MutexGuard<Outer>::map(m.lock().unwrap(), [](Outer& o) -> Inner& { return o.in; });
    // filter_map on an already mapped guard has to carry the poison state along as well, or the
    // drop below would leave the mutex unpoisoned.
    auto x = std::remove_reference_t<decltype(g)>::filter_map(std::move(g), [](Inner& i) { return Option<int&>(i.x); });
    ASSERT_TRUE(x.is_ok());
    FakePanic p;
    auto moved = std::move(x).unwrap();
  }
  EXPECT_TRUE(m.is_poisoned());
}

TEST(SyncGuard, MoveAssignmentReleasesTheHeldLock) {
  sync::Mutex<int> a(1), b(2);
  {
    auto g = a.lock().unwrap();
    // The right side locks b before the assignment releases a, so for a moment both are held.
    // Afterwards g owns only b, and a can be locked again.
    g = b.lock().unwrap();
    EXPECT_TRUE(a.try_lock().is_ok());
    EXPECT_TRUE(b.try_lock().is_err());
    EXPECT_EQ(*g, 2);
  }
  EXPECT_TRUE(b.try_lock().is_ok());

  sync::RwLock<int> la(1), lb(2);
  {
    auto w = la.write().unwrap();
    w = lb.write().unwrap();
    EXPECT_TRUE(la.try_write().is_ok());
    EXPECT_TRUE(lb.try_read().is_err());
    auto r = la.read().unwrap();
    auto r2 = la.read().unwrap();
    // The lock held by r is released and that of r2 is taken over, so the number of readers goes
    // from 2 to 1. Releasing none would make the try_write after the block fail; releasing both
    // would let the one below succeed.
    r = std::move(r2);  // one of the two read locks released
    EXPECT_TRUE(la.try_write().is_err());
  }
  EXPECT_TRUE(la.try_write().is_ok());
  EXPECT_TRUE(lb.try_write().is_ok());

  sync::nonpoison::Mutex<int> na(1), nb(2);
  {
    auto g = na.lock();
    g = nb.lock();
    EXPECT_TRUE(na.try_lock().is_ok());
    EXPECT_TRUE(nb.try_lock().is_err());
  }
  EXPECT_TRUE(nb.try_lock().is_ok());
  sync::nonpoison::RwLock<int> nl(1);
  {
    auto r = nl.read();
    auto w = sync::nonpoison::RwLockReadGuard<int>::map(std::move(r), [](const int& v) -> const int& { return v; });
    auto w2 = sync::nonpoison::RwLockReadGuard<int>::map(nl.read(), [](const int& v) -> const int& { return v; });
    // The same count for mapped guards: two read locks before the assignment and one after it,
    // which still keeps writers out.
    w = std::move(w2);
    EXPECT_TRUE(nl.try_write().is_err());
  }
  EXPECT_TRUE(nl.try_write().is_ok());
}

}  // namespace
