// Every panic path that aborts: status and exact stderr, from
// tests/programs/panic_abort.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/support/child.hpp"

namespace {

const std::string NOTE =
    "note: run with `TOVA_BACKTRACE=1` environment variable to display a backtrace\n";

struct Case {
  const char* mode;
  std::string out;
  std::string err_tail;  // stderr after the default hook's output (if any)
  bool hook_output;      // the default hook printed first ("msg" below)
  std::string msg;
};

TEST(PanicAbort, EachPathAbortsWithItsMessage) {
  const Case cases[] = {
      {"in_hook", "", "panicked at src/hook.tv:7:9:\nhook failed\nthread panicked while processing panic. aborting.\n", false, ""},
      // A formatted message is not formatted on this path: the line is empty.
      {"in_hook_fmt", "", "panicked at src/hook.tv:7:9:\n\nthread panicked while processing panic. aborting.\n", false, ""},
      // Even inside catch_unwind.
      {"always_abort", "", "aborting due to panic at src/main.tv:2:5:\nformatted 3\n", false, ""},
      {"nounwind", "", NOTE + "thread caused non-unwinding panic. aborting.\n", true, "cannot unwind"},
      // No backtrace is requested, so no hint either.
      {"in_cleanup", "", "thread caused non-unwinding panic. aborting.\n", true,
       "panic in a destructor during cleanup"},
      {"foreign", "", "fatal runtime error: Tova cannot catch foreign exceptions, aborting\n", false, ""},
      {"swallow", "", NOTE + "fatal runtime error: Tova panics must be rethrown, aborting\n", true,
       "swallowed"},
      {"swallow_any", "payload dropped\n",
       NOTE + "fatal runtime error: Tova panics must be rethrown, aborting\n", true, "Box<dyn Any>"},
      {"foreign_deleted", "deleted\n",
       "fatal runtime error: Tova cannot catch foreign exceptions, aborting\n", false, ""},
      {"other_runtime", "", "fatal runtime error: Tova cannot catch foreign exceptions, aborting\n",
       false, ""},
      // glibc's cleanup of the forced unwind aborts before the boundary can
      // report it (the README's pthread_exit paragraph).
      {"pthread_exit", "", "FATAL: exception not rethrown\n", false, ""},
      {"always_abort_resume", "caught balanced\n",
       "aborting due to panic at src/main.tv:2:5:\nthen abort\n", false, ""},
      {"uncaught", "", NOTE + "fatal runtime error: failed to initiate panic, error 5, aborting\n", true,
       "nobody catches"},
      {"rt_panic", "", NOTE + "fatal runtime error: initialization or cleanup bug, aborting\n", true,
       "early"},
  };
  for (const Case& c : cases) {
    auto r = ktl_test::run_program("panic_abort", {c.mode});
    EXPECT_EQ(r.signal, SIGABRT) << c.mode << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.mode;  // catch_unwind never returned
    std::string expected = c.err_tail;
    if (c.hook_output) {
      // The header carries the kernel thread id: take it from the output.
      const std::string head = "\nthread 'main' (";
      ASSERT_EQ(r.err.compare(0, head.size(), head), 0) << c.mode << "\n" << r.err;
      std::string tid = r.err.substr(head.size(), r.err.find(')') - head.size());
      expected = head + tid + ") panicked at src/main.tv:2:5:\n" + c.msg + "\n" + c.err_tail;
    }
    EXPECT_EQ(r.err, expected) << c.mode;
  }
}

// A payload whose destructor panics while a foreign runtime deletes the
// exception: the destructor's panic is stopped and the process aborts.
TEST(PanicAbort, PayloadDestructorPanicDuringDeletionCannotUnwind) {
  auto r = ktl_test::run_program("panic_abort", {"swallow_drop_panics"});
  EXPECT_EQ(r.signal, SIGABRT) << r.err;
  // First the swallowed panic, with the hint; then the destructor's panic
  // (a second panic on the thread: no hint); then the abort.
  std::string first_tail = "panicked at src/main.tv:2:5:\nBox<dyn Any>\n" + NOTE;
  std::string second = "panicked at src/hook.tv:7:9:\ndrop failed\n";
  // The abort's own panic is the thread's third: a full backtrace comes
  // between its message and the abort line.
  std::string cannot_unwind = "panic in a function that cannot unwind\nstack backtrace:\n";
  std::string end = "thread caused non-unwinding panic. aborting.\n";
  ASSERT_NE(r.err.find(cannot_unwind), std::string::npos) << r.err;
  ASSERT_NE(r.err.find(first_tail), std::string::npos) << r.err;
  ASSERT_NE(r.err.find(second), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("note:", r.err.find(second)), std::string::npos) << r.err;
  ASSERT_GE(r.err.size(), end.size());
  EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
}

}  // namespace
