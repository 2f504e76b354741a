// Poisoning by real panics: a guard dropped while its thread unwinds marks
// the lock, a guard taken while already panicking does not, and the
// one-time cells report a panicked initialiser.
#include <gtest/gtest.h>

#include <string>

#include "ktl/ktl.hpp"

using namespace ktl;

namespace {

// Runs `f`, which must panic, and gives the panic's text.
template <class F>
std::string panic_text(F&& f) {
  set_hook([](const PanicHookInfo&) {});
  auto r = catch_unwind([&] { f(); });
  (void)take_hook();
  if (r.is_ok()) return "(no panic)";
  return std::string(payload_as_str(std::move(r).unwrap_err_unchecked().as_ref()).sv());
}

}  // namespace

TEST(PoisonByPanic, MutexGuardDroppedWhileUnwindingPoisons) {
  sync::Mutex<int> m{1};
  EXPECT_EQ(panic_text([&] {
              auto g = m.lock().unwrap();
              *g = 2;
              ktl::panic("inside the lock");
            }),
            "inside the lock");
  EXPECT_TRUE(m.is_poisoned());
  auto r = m.lock();
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(*std::move(r).unwrap_err_unchecked().into_inner(), 2);  // the value stays reachable
  EXPECT_EQ(panic_text([&] { (void)m.lock().unwrap(); }).rfind("called `Result::unwrap()` on an `Err` value: ", 0), 0u);
  m.clear_poison();
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_EQ(*m.lock().unwrap(), 2);
}

TEST(PoisonByPanic, GuardTakenWhilePanickingDoesNotPoison) {
  sync::Mutex<int> m{0};
  struct LocksInDestructor {
    sync::Mutex<int>& m;
    ~LocksInDestructor() { *m.lock().unwrap() += 1; }  // runs during the unwinding
  };
  EXPECT_EQ(panic_text([&] {
              LocksInDestructor d{m};
              ktl::panic("unwinding");
            }),
            "unwinding");
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_EQ(*m.lock().unwrap(), 1);
}

TEST(PoisonByPanic, RwLockWritersPoisonReadersDoNot) {
  sync::RwLock<int> l{0};
  (void)panic_text([&] {
    auto r = l.read().unwrap();
    ktl::panic("reading");
  });
  EXPECT_FALSE(l.is_poisoned());
  (void)panic_text([&] {
    auto w = l.write().unwrap();
    ktl::panic("writing");
  });
  EXPECT_TRUE(l.is_poisoned());
}

TEST(PoisonByPanic, OnceAndLazyCellsReportAPanickedInitialiser) {
  sync::Once once;
  EXPECT_EQ(panic_text([&] { once.call_once([] { ktl::panic("first run"); }); }), "first run");
  EXPECT_EQ(panic_text([&] { once.call_once([] {}); }), "Once instance has previously been poisoned");
  bool saw_poison = false;
  once.call_once_force([&](const sync::OnceState& st) { saw_poison = st.is_poisoned(); });
  EXPECT_TRUE(saw_poison);
  EXPECT_TRUE(once.is_completed());

  static sync::LazyLock<int> lazy_lock([]() -> int { ktl::panic("no value"); });
  EXPECT_EQ(panic_text([&] { (void)lazy_lock.force(); }), "no value");
  EXPECT_EQ(panic_text([&] { (void)lazy_lock.force(); }), "LazyLock instance has previously been poisoned");

  LazyCell<int> lazy_cell([]() -> int { ktl::panic("no value either"); });
  EXPECT_EQ(panic_text([&] { (void)lazy_cell.force(); }), "no value either");
  EXPECT_EQ(panic_text([&] { (void)lazy_cell.force(); }), "LazyCell instance has previously been poisoned");

  // A OnceCell whose initialiser panicked stays empty and can be filled later.
  OnceCell<int> cell;
  EXPECT_EQ(panic_text([&] { (void)cell.get_or_init([]() -> int { ktl::panic("later"); }); }), "later");
  EXPECT_TRUE(cell.get().is_none());
  EXPECT_EQ(cell.get_or_init([] { return 7; }), 7);
  EXPECT_EQ(panic_text([&] { (void)cell.set(8).unwrap_err(); }), "(no panic)");
}
