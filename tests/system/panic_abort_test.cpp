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
  std::string err_tail;  // stderr after the default hook's output (if any)
  bool hook_output;      // the default hook printed first ("msg" below)
  std::string msg;
};

TEST(PanicAbort, EachPathAbortsWithItsMessage) {
  const Case cases[] = {
      {"in_hook", "panicked at src/hook.tv:7:9:\nhook failed\nthread panicked while processing panic. aborting.\n", false, ""},
      // A formatted message is not formatted on this path: the line is empty.
      {"in_hook_fmt", "panicked at src/hook.tv:7:9:\n\nthread panicked while processing panic. aborting.\n", false, ""},
      // Even inside catch_unwind.
      {"always_abort", "aborting due to panic at src/main.tv:2:5:\nformatted 3\n", false, ""},
      {"nounwind", NOTE + "thread caused non-unwinding panic. aborting.\n", true, "cannot unwind"},
      // No backtrace is requested, so no hint either.
      {"in_cleanup", "thread caused non-unwinding panic. aborting.\n", true,
       "panic in a destructor during cleanup"},
      {"foreign", "fatal runtime error: Tova cannot catch foreign exceptions, aborting\n", false, ""},
      {"swallow", NOTE + "fatal runtime error: Tova panics must be rethrown, aborting\n", true,
       "swallowed"},
      {"uncaught", NOTE + "fatal runtime error: failed to initiate panic, error 5, aborting\n", true,
       "nobody catches"},
      {"rt_panic", NOTE + "fatal runtime error: initialization or cleanup bug, aborting\n", true,
       "early"},
  };
  for (const Case& c : cases) {
    auto r = ktl_test::run_program("panic_abort", {c.mode});
    EXPECT_EQ(r.signal, SIGABRT) << c.mode << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.mode;  // nothing returned from catch_unwind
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

}  // namespace
