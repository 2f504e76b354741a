// Thread-local slots, destructor order at thread exit, access during and
// after destruction, the fallback list and the guard key.
#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/internal/thread_local/destructors.hpp"
#include "ktl/system/sys/thread_local/guard.hpp"
#include "ktl/system/thread/local.hpp"
#include "tests/support/child.hpp"

using namespace ktl;
namespace tl = ktl::sys::thread_local_;

namespace {

std::mutex log_mu;
std::vector<std::string> events;
void log(std::string e) {
  std::lock_guard<std::mutex> g(log_mu);
  events.push_back(std::move(e));
}
std::vector<std::string> take_events() {
  std::lock_guard<std::mutex> g(log_mu);
  auto out = std::move(events);
  events.clear();
  return out;
}
std::string s(const String& x) { return std::string(reinterpret_cast<const char*>(x.as_ptr()), x.len()); }

// Logs its name when a live value is destroyed.
struct Rec {
  const char* name;
  bool live = true;
  explicit Rec(const char* n) : name(n) {}
  Rec(Rec&& o) noexcept : name(o.name) { o.live = false; }
  ~Rec() {
    if (live) log(std::string("drop ") + name);
  }
};

}  // namespace

KTL_THREAD_LOCAL(TL_A, Rec, Rec("A"));
KTL_THREAD_LOCAL(TL_B, Rec, Rec("B"));
KTL_THREAD_LOCAL(TL_C, Rec, Rec("C"));

// Destroyed first (registered last): reads A, which is still alive, and
// itself, which is already gone.
struct Prober {
  bool live = true;
  Prober() = default;
  Prober(Prober&& o) noexcept { o.live = false; }
  ~Prober();
};
KTL_THREAD_LOCAL(TL_PROBER, Prober, Prober());
// Destroyed last; reads the prober, destroyed before it.
struct LateReader {
  bool live = true;
  LateReader() = default;
  LateReader(LateReader&& o) noexcept { o.live = false; }
  ~LateReader() {
    if (!live) return;
    auto r = TL_PROBER.try_with([](const Prober&) { return 1; });
    log(r.is_err() ? std::string("late: prober ") + s(format("{} / {:?}", r.err_ref(), r.err_ref()))
                   : std::string("late: prober alive"));
  }
};
KTL_THREAD_LOCAL(TL_LATE, LateReader, LateReader());
// Touched for the first time by a destructor during thread exit.
KTL_THREAD_LOCAL(TL_FRESH, Rec, Rec("fresh"));

Prober::~Prober() {
  if (!live) return;
  auto self = TL_PROBER.try_with([](const Prober&) { return 0; });
  log(self.is_err() ? "prober: self destroyed" : "prober: self alive");
  auto a = TL_A.try_with([](const Rec& r) { return std::string(r.name); });
  log(a.is_ok() ? "prober: A alive" : "prober: A destroyed");
  TL_FRESH.with([](const Rec&) {});
}

KTL_THREAD_LOCAL(TL_X, Rec, Rec("X"));
struct Wither {
  bool live = true;
  Wither() = default;
  Wither(Wither&& o) noexcept { o.live = false; }
  ~Wither() {
    if (live) TL_X.with([](const Rec&) {});
  }
};
KTL_THREAD_LOCAL(TL_WITHER, Wither, Wither());

static int init_runs = 0;
KTL_THREAD_LOCAL(TL_COUNT, Cell<int>, (init_runs++, Cell<int>(10)));
KTL_THREAD_LOCAL(TL_LIST, RefCell<Vec<int>>, RefCell<Vec<int>>());
KTL_THREAD_LOCAL_CONST(TL_PLAIN, Cell<int>, Cell<int>(5));
KTL_THREAD_LOCAL_CONST(TL_EAGER, Rec, Rec("eager"));

namespace {

TEST(ThreadLocal, DestructorsRunNewestFirst) {
  take_events();
  std::thread([] {
    TL_A.with([](const Rec&) {});
    TL_B.with([](const Rec&) {});
    TL_C.with([](const Rec&) {});
  }).join();
  EXPECT_EQ(take_events(), (std::vector<std::string>{"drop C", "drop B", "drop A"}));
}

TEST(ThreadLocal, AccessDuringAndAfterDestruction) {
  take_events();
  std::thread([] {
    TL_LATE.with([](const LateReader&) {});
    TL_A.with([](const Rec&) {});
    TL_PROBER.with([](const Prober&) {});
  }).join();
  EXPECT_EQ(take_events(), (std::vector<std::string>{
                               "prober: self destroyed", "prober: A alive",
                               // the fresh slot made during exit is still destroyed
                               "drop fresh", "drop A",
                               "late: prober already destroyed / AccessError"}));
}

TEST(ThreadLocal, WithAfterDestructionPanics) {
  // TL_WITHER is touched before TL_X, so TL_X is destroyed first and the
  // wither's destructor finds it gone.
  EXPECT_DEATH(std::thread([] {
                 TL_WITHER.with([](const Wither&) {});
                 TL_X.with([](const Rec&) {});
               }).join(),
               "cannot access a Thread Local Storage value during or after destruction: "
               "AccessError");
}

TEST(ThreadLocal, CellOperations) {
  std::thread([] {
    init_runs = 0;
    TL_COUNT.set(3);  // not yet initialised: the initialiser never runs
    EXPECT_EQ(init_runs, 0);
    EXPECT_EQ(TL_COUNT.get(), 3);
    EXPECT_EQ(TL_COUNT.replace(4), 3);
    EXPECT_EQ(TL_COUNT.take(), 4);
    EXPECT_EQ(TL_COUNT.get(), 0);
    TL_COUNT.set(7);
    EXPECT_EQ(TL_COUNT.get(), 7);
    EXPECT_EQ(init_runs, 0);
  }).join();
  std::thread([] {
    init_runs = 0;
    EXPECT_EQ(TL_COUNT.get(), 10);  // first access runs it
    EXPECT_EQ(init_runs, 1);
    TL_LIST.with_borrow_mut([](Vec<int>& v) { v.push(1); v.push(2); });
    EXPECT_EQ(TL_LIST.with_borrow([](const Vec<int>& v) { return v.len(); }), 2u);
    Vec<int> fresh;
    fresh.push(9);
    Vec<int> old = TL_LIST.replace(std::move(fresh));
    EXPECT_EQ(old.len(), 2u);
    EXPECT_EQ(TL_LIST.take().len(), 1u);
    EXPECT_EQ(TL_LIST.with_borrow([](const Vec<int>& v) { return v.len(); }), 0u);
  }).join();
  // Each thread has its own copy.
  EXPECT_EQ(TL_PLAIN.get(), 5);
  std::thread([] { TL_PLAIN.set(6); EXPECT_EQ(TL_PLAIN.get(), 6); }).join();
  EXPECT_EQ(TL_PLAIN.get(), 5);
}

TEST(ThreadLocal, EagerSlotIsDestroyed) {
  take_events();
  std::thread([] { TL_EAGER.with([](const Rec& r) { EXPECT_STREQ(r.name, "eager"); }); }).join();
  EXPECT_EQ(take_events(), (std::vector<std::string>{"drop eager"}));
  std::thread([] { TL_PLAIN.get(); }).join();
  EXPECT_TRUE(take_events().empty());
}

TEST(ThreadLocal, FallbackListDrainsNewestFirstIncludingLateEntries) {
  take_events();
  static int slots[4];
  std::thread([] {
    EXPECT_EQ(tl::destructors::list_capacity(), 0u);  // nothing registered yet
    tl::destructors::register_fallback(&slots[0], [](void*) { log("f0"); });
    tl::destructors::register_fallback(&slots[1], [](void*) {
      log("f1");
      // Registered while the list drains: runs in the same drain.
      tl::destructors::register_fallback(&slots[3], [](void*) { log("f3"); });
    });
    tl::destructors::register_fallback(&slots[2], [](void*) { log("f2"); });
    EXPECT_EQ(tl::destructors::list_len(), 3u);
    tl::guard::run(nullptr);  // what the guard key does at exit
    EXPECT_EQ(tl::destructors::list_len(), 0u);
    EXPECT_EQ(tl::destructors::list_capacity(), 0u);
  }).join();
  EXPECT_EQ(take_events(), (std::vector<std::string>{"f2", "f1", "f3", "f0"}));
  // At a real thread exit the guard key runs the list by itself.
  std::thread([] {
    for (int i = 0; i < 10; ++i)
      tl::destructors::register_fallback(&slots[i % 4], [](void*) { log("x"); });
  }).join();
  EXPECT_EQ(take_events().size(), 10u);
}

TEST(ThreadLocal, GuardKeyIsCreatedOnceAndNeverZero) {
  tl::LazyKey a(nullptr);
  usize k = a.force();
  EXPECT_NE(k, tl::KEY_SENTVAL);
  EXPECT_EQ(a.force(), k);
}

TEST(ThreadLocal, FatalMessages) {
  EXPECT_DEATH(tl::fatal("out of TLS keys"), "^fatal runtime error: out of TLS keys, aborting\n$");
  // A destructor body that unwinds ends the process, with no handler of the
  // caller's needed (runtime_faults_test covers the real thread-exit paths).
  EXPECT_DEATH(tl::abort_on_dtor_unwind([] { throw 1; }),
               "^fatal runtime error: thread local panicked on drop, aborting\n$");
}

TEST(ThreadLocal, AccessErrorTexts) {
  ktl::thread::AccessError e;
  EXPECT_EQ(s(format("{}", e)), "already destroyed");
  EXPECT_EQ(s(format("{:?}", e)), "AccessError");
}

}  // namespace

namespace {
TEST(ThreadLocal, ProgramThroughTheSharedLibrary) {
  auto r = ktl_test::run_program("sync_tls_tour");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "total 30000\nreentrant 0\nmain hits 0\ndrop 2\ndrop 1\n");
}
}  // namespace

namespace {
TEST(ThreadLocal, OutOfKeysAborts) {
  if (ktl_test::under_sanitizer()) GTEST_SKIP() << "the sanitizer runtime needs pthread keys of its own";
  auto r = ktl_test::run_program("tls_out_of_keys");
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.err, "fatal runtime error: out of TLS keys, aborting\n");
}
}  // namespace
