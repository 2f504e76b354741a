// catch_unwind, resume_unwind, payload kinds, hooks and counts, in process.
// A no-op hook is installed around each test so that caught panics stay
// quiet; the default hook's own output is checked by panic_output_test.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/system/panic.hpp"
#include "ktl/system/panicking/count.hpp"

namespace {

using ktl::BoxAny;
using ktl::str;
using ktl::String;

// The hook is shared by the whole process and the panic count belongs to the thread, so a test
// that left either changed would disturb the next one. A count left raised would make a later
// panic look like a nested one.
class PanicCatch : public ::testing::Test {
 protected:
  void SetUp() override { ktl::set_hook([](const ktl::PanicHookInfo&) {}); }
  // Many hooks here capture locals of the test body by reference. Those locals are gone by now, so
  // the hook has to be removed before anything can panic again.
  void TearDown() override {
    (void)ktl::take_hook();
    EXPECT_FALSE(ktl::panicking::panicking());
    EXPECT_EQ(ktl::panicking::panic_count::get_count(), 0u);
  }
};

// The payload of a caught panic as (kind, text).
std::pair<std::string, std::string> describe(const BoxAny& p) {
  // downcast_ref gives null unless the stored type matches, so a str payload is never reported as
  // a String and the order of these checks does not matter.
  if (const str* s = p.downcast_ref<str>()) return {"str", std::string(s->data(), s->len())};
  if (const String* s = p.downcast_ref<String>())
    return {"String", std::string(s->as_str().data(), s->len())};
  if (const int* i = p.downcast_ref<int>()) return {"int", std::to_string(*i)};
  return {"other", ""};
}

// A function that does not panic yields "returned", so a missing panic shows up as a failed
// comparison and not as an unwrap_err() on an Ok.
template <class F>
std::pair<std::string, std::string> payload_of(F f) {
  auto r = ktl::catch_unwind(f);
  if (r.is_ok()) return {"returned", ""};
  return describe(std::move(r).unwrap_err());
}

TEST_F(PanicCatch, NormalReturnGivesTheValue) {
  auto r = ktl::catch_unwind([] { return 41 + 1; });
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(std::move(r).unwrap(), 42);

  // A closure that returns void still gives a Result, Ok without a value.
  int calls = 0;
  auto v = ktl::catch_unwind([&] { ++calls; });
  EXPECT_TRUE(v.is_ok());
  EXPECT_EQ(calls, 1);

  // A move-only value comes out intact.
  auto s = ktl::catch_unwind([] { return String::from("moved"); });
  EXPECT_EQ(std::move(s).unwrap(), str("moved"));
}

// The expected kind shows whether formatting was needed. Fixed messages, such as the one for
// unwrap() on None, travel as str. Messages that include values, such as the 7 in an Err or the 3
// and 5 of a bounds failure, become a String.
TEST_F(PanicCatch, PayloadKindsOfTheMessagePanics) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    std::pair<std::string, std::string> (*run)();
    std::string kind, text;
  };
  const Case cases[] = {
      {"literal", [] { return payload_of([] { ktl::panic("plain text"); }); }, "str", "plain text"},
      {"formatted", [] { return payload_of([] { ktl::panic("n = {}", 5); }); }, "String", "n = 5"},
      {"panic(str)", [] { return payload_of([] { ktl::panicking::panic("direct"); }); }, "str",
       "direct"},
      {"empty", [] { return payload_of([] { ktl::panic(""); }); }, "str", ""},
      {"panic_any", [] { return payload_of([] { ktl::panic_any(42); }); }, "int", "42"},
      {"option unwrap",
       [] {
         return payload_of([] {
           ktl::Option<int> none = ktl::None;
           (void)none.unwrap();
         });
       },
       "str", "called `Option::unwrap()` on a `None` value"},
      {"result unwrap",
       [] {
         return payload_of([] {
           ktl::Result<int, int> e = ktl::Err(7);
           (void)std::move(e).unwrap();
         });
       },
       "String", "called `Result::unwrap()` on an `Err` value: 7"},
      {"bounds",
       [] {
         return payload_of([] {
           int a[3] = {1, 2, 3};
           ktl::Slice<int> s(a, 3);
           (void)s[5];
         });
       },
       "String", "index out of bounds: the len is 3 but the index is 5"},
      {"overflow", [] { return payload_of([] { ktl::panicking::panic_const_add_overflow(); }); },
       "str", "attempt to add with overflow"},
      {"EMPTY_PANIC", [] { return payload_of([] { ktl::panicking::EMPTY_PANIC(str("empty")); }); },
       "str", "empty"},
  };
  for (const Case& c : cases) {
    auto got = c.run();
    EXPECT_EQ(got.first, c.kind) << c.name;
    EXPECT_EQ(got.second, c.text) << c.name;
  }
}

// The declared destructor suppresses the implicit move constructor, so moving a Counted copies the
// pointer and the source still counts when it dies. Tests that pass a temporary have to reset the
// counter afterwards.
struct Counted {
  int* drops;
  ~Counted() { ++*drops; }
};

// Every returning path recurses; the panic at depth 0 ends it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
[[gnu::noinline]] void nested_frames(int depth, int* drops) {
  Counted c{drops};
  // At 100 characters the text does not fit the small-string buffer, so each frame also has heap
  // memory to release.
  std::string heap_string(100, 'x');  // a libstdc++ destructor too
  if (depth > 0) {
    nested_frames(depth - 1, drops);
    return;
  }
  ktl::panic("deep {}", depth);
}
#pragma GCC diagnostic pop

// Depths 10 down to 0 make 11 frames with one Counted each. The panic starts at depth 0, so all 11
// destructors run during unwinding, before catch_unwind returns.
TEST_F(PanicCatch, UnwindingRunsCppDestructors) {
  int drops = 0;
  auto r = ktl::catch_unwind([&] { nested_frames(10, &drops); });
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(drops, 11);
  EXPECT_EQ(describe(std::move(r).unwrap_err()).second, "deep 0");
}

TEST_F(PanicCatch, CatchAllThatRethrowsLetsThePanicThrough) {
  int handled = 0;
  auto r = ktl::catch_unwind([&] {
    try {
      ktl::panic("through");
    } catch (...) {
      ++handled;
      EXPECT_TRUE(ktl::panicking::panicking());
      // The rethrow is required: a handler that swallows a panic aborts the process. The thread
      // still counts as panicking in here, because only catch_unwind ends the panic.
      throw;
    }
  });
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(describe(std::move(r).unwrap_err()).second, "through");
}

TEST_F(PanicCatch, PayloadSurvivesResumeUnwindUnchanged) {
  int hook_calls = 0;
  ktl::set_hook([&](const ktl::PanicHookInfo&) { ++hook_calls; });
  auto first = ktl::catch_unwind([] { ktl::panic_any(String::from("carried")); });
  ASSERT_EQ(hook_calls, 1);
  BoxAny payload = std::move(first).unwrap_err();
  // Points at the String inside the box. It is read before the payload moves away, to be compared
  // with the address after the second catch.
  const void* address = payload.downcast_ref<String>();
  auto second = ktl::catch_unwind([&] { ktl::resume_unwind(std::move(payload)); });
  EXPECT_EQ(hook_calls, 1);  // resume_unwind runs no hook
  BoxAny again = std::move(second).unwrap_err();
  EXPECT_EQ(again.downcast_ref<String>(), address);  // the same box travelled
  EXPECT_EQ(describe(again).second, "carried");
}

TEST_F(PanicCatch, HookSeesPayloadLocationAndFlags) {
  struct Seen {
    std::string text, display;
    unsigned line = 0;
    // The flags start at the opposite of what the first panic should report, so a hook that never
    // runs cannot pass the checks.
    bool can_unwind = false, force_no_backtrace = true, text_payload = false;
  } seen;
  ktl::set_hook([&](const ktl::PanicHookInfo& info) {
    auto t = info.payload_as_str();
    seen.text_payload = t.is_some();
    if (t.is_some()) seen.text = std::string(t.unwrap().data(), t.unwrap().len());
    seen.line = info.location().line();
    seen.can_unwind = info.can_unwind();
    seen.force_no_backtrace = info.force_no_backtrace();
    String d;
    (void)ktl::write(d, "{}", info);
    seen.display = std::string(d.as_str().data(), d.len());
  });
  ktl::Location loc("hook.tv", 12, 3);
  (void)ktl::catch_unwind([&] { ktl::panic_at(loc, "v={}", 9); });
  EXPECT_TRUE(seen.text_payload);
  EXPECT_EQ(seen.text, "v=9");
  EXPECT_EQ(seen.line, 12u);
  EXPECT_TRUE(seen.can_unwind);
  EXPECT_FALSE(seen.force_no_backtrace);
  EXPECT_EQ(seen.display, "panicked at hook.tv:12:3:\nv=9");

  (void)ktl::catch_unwind([&] { ktl::panic_any(3.5, loc); });
  // 3.5 is not text, so payload_as_str() gives None and the display form stops after the location,
  // without the colon and message line seen above.
  EXPECT_FALSE(seen.text_payload);
  EXPECT_EQ(seen.display, "panicked at hook.tv:12:3");
}

// Taking the hook puts the default back and hands over ownership of the custom one. The taken hook
// stays usable: once installed again, it counts the next panic.
TEST_F(PanicCatch, TakeHookGivesBackTheCustomHookThenTheDefault) {
  int calls = 0;
  ktl::set_hook([&](const ktl::PanicHookInfo&) { ++calls; });
  ktl::BoxHook taken = ktl::take_hook();
  (void)ktl::catch_unwind([] { ktl::panic_any(1); });  // default hook: prints, not counted
  EXPECT_EQ(calls, 0);
  ktl::set_hook(std::move(taken));
  (void)ktl::catch_unwind([] { ktl::panic_any(1); });
  EXPECT_EQ(calls, 1);
}

// A hook whose destructor itself replaces the hook: possible only because
// the previous hook is destroyed after the lock is released.
struct ReentrantDrop {
  int* drops;
  bool armed = true;
  ReentrantDrop(int* d) : drops(d) {}
  // Disarming the source leaves one armed object however often the hook is moved on its way into
  // storage, so the temporaries do not count as drops.
  ReentrantDrop(ReentrantDrop&& o) noexcept : drops(o.drops) { o.armed = false; }
  ~ReentrantDrop() {
    if (!armed) return;
    ++*drops;
    (void)ktl::take_hook();
  }
  void operator()(const ktl::PanicHookInfo&) const {}
};

TEST_F(PanicCatch, PreviousHookIsDestroyedOutsideTheLock) {
  int drops = 0;
  ktl::set_hook(ReentrantDrop(&drops));
  ktl::set_hook([](const ktl::PanicHookInfo&) {});  // destroys ReentrantDrop
  EXPECT_EQ(drops, 1);
  // The destructor's take_hook() also removed the no-op hook that had just replaced it and left
  // the default in place, so a quiet hook is installed again.
  ktl::set_hook([](const ktl::PanicHookInfo&) {});
}

struct HookChangeInDrop {
  std::string* message;
  bool* was_panicking;
  ~HookChangeInDrop() {
    *was_panicking = ktl::panicking::panicking();
    // The panic raised by set_hook has to be caught within this destructor. If it escaped while
    // the outer panic is unwinding, C++ would terminate the process.
    auto r = ktl::catch_unwind([] { ktl::set_hook([](const ktl::PanicHookInfo&) {}); });
    if (r.is_err()) *message = describe(std::move(r).unwrap_err()).second;
  }
};

TEST_F(PanicCatch, SetHookFromAnUnwindingThreadPanics) {
  std::string message;
  bool was_panicking = false;
  ktl::usize count_in_hook = 0;
  ktl::set_hook([&](const ktl::PanicHookInfo&) {
    // Keeps the highest count seen. The hook runs with 1 for "outer" and then with 2 for the panic
    // that set_hook raises in the guard's destructor.
    count_in_hook = std::max(count_in_hook, ktl::panicking::panic_count::get_count());
  });
  auto r = ktl::catch_unwind([&] {
    HookChangeInDrop guard{&message, &was_panicking};
    ktl::panic("outer");
  });
  EXPECT_TRUE(r.is_err());
  EXPECT_TRUE(was_panicking);
  EXPECT_EQ(message, "cannot modify the panic hook from a panicking thread");
  EXPECT_EQ(count_in_hook, 2u);  // the inner panic ran while the outer unwound
}

// An ordinary panic inside a hook aborts the process. resume_unwind runs no hook, so it can be
// used and caught here, and its catch must undo its own count without touching that of the outer
// panic.
TEST_F(PanicCatch, ResumeUnwindInsideAHookKeepsTheCountsBalanced) {
  bool inner_caught = false;
  ktl::set_hook([&](const ktl::PanicHookInfo&) {
    auto r = ktl::catch_unwind([] { ktl::resume_unwind(BoxAny::make(1)); });
    inner_caught = r.is_err();
  });
  auto outer = ktl::catch_unwind([] { ktl::panic("outer"); });
  EXPECT_TRUE(outer.is_err());
  EXPECT_TRUE(inner_caught);
  // TearDown checks that this thread is no longer panicking.
}

// The free function falls back to a placeholder text when the payload is neither str nor String,
// where the method on PanicHookInfo gives None. A const char* is not treated as text either, and
// an empty box gets the same placeholder.
TEST_F(PanicCatch, PayloadAsStr) {
  BoxAny s = BoxAny::make(str("static"));
  BoxAny owned = BoxAny::make(String::from("owned"));
  BoxAny number = BoxAny::make(5);
  BoxAny c_string = BoxAny::make("not a str");  // a const char*
  EXPECT_EQ(ktl::payload_as_str(s.as_ref()), str("static"));
  EXPECT_EQ(ktl::payload_as_str(owned.as_ref()), str("owned"));
  EXPECT_EQ(ktl::payload_as_str(number.as_ref()), str("Box<dyn Any>"));
  EXPECT_EQ(ktl::payload_as_str(c_string.as_ref()), str("Box<dyn Any>"));
  EXPECT_EQ(ktl::payload_as_str(BoxAny::empty().as_ref()), str("Box<dyn Any>"));
}

TEST_F(PanicCatch, BoxAnyDowncastAndDrop) {
  int drops = 0;
  {
    BoxAny b = BoxAny::make(Counted{&drops});
    drops = 0;  // the temporary moved into the box
    EXPECT_TRUE(b.is<Counted>());
    EXPECT_FALSE(b.is<int>());
    auto wrong = std::move(b).downcast<int>();
    ASSERT_TRUE(wrong.is_err());
    // A failed downcast consumes b but returns the box in the error. Moving it back lets the
    // second downcast work on the same object, with no destructor run in between.
    b = std::move(wrong).unwrap_err();
    auto right = std::move(b).downcast<Counted>();
    ASSERT_TRUE(right.is_ok());
    EXPECT_EQ(drops, 0);
  }
  EXPECT_EQ(drops, 1);  // destroyed once, through the Box<Counted>
}

TEST_F(PanicCatch, ConcurrentPanicsOnManyThreads) {
  std::atomic<int> caught{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // The thread and round numbers make each message unique, so a payload delivered to the
        // wrong thread would fail the comparison.
        auto r = ktl::catch_unwind([&] { ktl::panic("t{} i{}", t, i); });
        if (r.is_err() && describe(std::move(r).unwrap_err()).second ==
                              "t" + std::to_string(t) + " i" + std::to_string(i))
          ++caught;
        // Checked on the worker itself, because the local count is per thread and TearDown only
        // sees that of the main thread.
        if (ktl::panicking::panicking()) ADD_FAILURE() << "count left raised";
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(caught.load(), 8 * 200);
  // With all workers joined, each of the 1600 increases must have been matched by a decrease.
  EXPECT_EQ(ktl::panicking::panic_count::GLOBAL_PANIC_COUNT.load(), 0u);
}

// Drives the counters directly, without a panic or the fixture, so each increase has to be undone
// by hand to leave the counts at zero for other tests.
TEST(PanicCount, IncreaseDecreaseAndTheInHookFlag) {
  namespace pc = ktl::panicking::panic_count;
  using pc::MustAbort;
  ASSERT_TRUE(pc::count_is_zero());
  // Passing true marks the thread as running its hook. None means the panic may go ahead.
  EXPECT_TRUE(pc::increase(true).is_none());
  EXPECT_FALSE(pc::count_is_zero());
  EXPECT_TRUE(pc::increase(true) == ktl::Some(MustAbort::PanicInHook));  // counted globally, not locally
  EXPECT_EQ(pc::get_count(), 1u);
  // The refused increase raised the global count only, and decrease() would lower the local one
  // too, so the global count is corrected directly.
  pc::GLOBAL_PANIC_COUNT.fetch_sub(1);
  // Clears the in-hook flag. While it is set, the next increase would be refused as well.
  pc::finished_panic_hook();
  EXPECT_TRUE(pc::increase(false).is_none());
  // One from the first increase and one from the last; the refused one added nothing here.
  EXPECT_EQ(pc::get_count(), 2u);
  EXPECT_FALSE(pc::LOCAL_PANIC_COUNT.in_panic_hook);
  pc::decrease();
  pc::decrease();
  EXPECT_TRUE(pc::count_is_zero());
  EXPECT_EQ(pc::GLOBAL_PANIC_COUNT.load(), 0u);

  // Another thread panicking makes the global count non-zero, but this
  // thread is still not panicking.
  std::atomic<bool> raised{false}, done{false};
  std::thread other([&] {
    (void)pc::increase(false);
    // Set only after the increase, so once the main thread sees it, the global count is known to
    // be raised.
    raised = true;
    while (!done) std::this_thread::yield();
    pc::decrease();
  });
  while (!raised) std::this_thread::yield();
  EXPECT_TRUE(pc::count_is_zero());
  EXPECT_FALSE(ktl::panicking::panicking());
  // Has to come before join(): the other thread holds its count and spins until it sees this flag.
  done = true;
  other.join();
}

}  // namespace
