// Thread behaviours that are process-wide, run as child programs: the
// minimum stack from the environment, the main thread's name, thread
// names in panic messages, sleeping through signals.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "tests/support/child.hpp"

using ktl_test::run_program;

namespace {
// Returns line n of the text, counted from zero and without its newline. For "a\nb\n" and n = 1
// the loop moves pos to 2 and the result is "b". The line must exist: past the last newline, npos
// + 1 wraps to 0 and the count starts over.
std::string line(const std::string& out, int n) {
  size_t pos = 0;
  for (int i = 0; i < n; ++i) pos = out.find('\n', pos) + 1;
  return out.substr(pos, out.find('\n', pos) - pos);
}
}  // namespace

TEST(ThreadProcess, MinimumStackIsReadOnceFromTheEnvironment) {
#ifdef KTL_SANITIZED_THREAD
  GTEST_SKIP() << "ThreadSanitizer enlarges every thread's stack by its own share";
#endif
  struct Case {
    const char* env;
    const char* out;
  } cases[] = {{"TOVA_MIN_STACK=65536", "65536 65536\n"},
               {"TOVA_MIN_STACK=64k", "2097152 2097152\n"},
               {"TOVA_MIN_STACK=", "2097152 2097152\n"},
               {"TOVA_MIN_STACK=\xff", "2097152 2097152\n"},
               {"TOVA_UNRELATED=1", "2097152 2097152\n"}};
  for (const Case& c : cases) {
    auto r = run_program("thread_main", {"min_stack"}, {c.env});
    EXPECT_EQ(r.exit_code, 0) << c.env << r.err;
    EXPECT_EQ(r.out, c.out) << c.env;
  }
}

TEST(ThreadProcess, MainThreadIsNamedMain) {
  auto r = run_program("thread_main", {"names"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "main true true\ntrue\n");
}

TEST(ThreadProcess, PanicMessagesNameTheThread) {
  auto r = run_program("thread_main", {"panics"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string worker = line(r.out, 1), unnamed = line(r.out, 3);
  EXPECT_EQ(line(r.out, 2), "boom");
  EXPECT_EQ(line(r.out, 4), "second 2");
  // The backtrace note follows the first panic only; the second message ends right after its
  // payload.
  EXPECT_EQ(r.err, "\nthread 'worker' (" + worker +
                       ") panicked at src/worker.tv:4:9:\nboom\n"
                       "note: run with `TOVA_BACKTRACE=1` environment variable to display a backtrace\n"
                       "\nthread '<unnamed>' (" +
                       unnamed + ") panicked at src/worker.tv:4:9:\nsecond 2\n");
}

TEST(ThreadProcess, SleepLastsThroughSignalHandlers) {
  auto r = run_program("thread_main", {"sleep_signal"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "true true\n");
}

TEST(ThreadProcess, AnUnjoinedPayloadThatPanicsOnDropIsFatal) {
  auto r = run_program("thread_main", {"result_drop"});
  EXPECT_EQ(r.signal, SIGABRT);
  const std::string tail = "\npayload drop\nfatal runtime error: thread result panicked on drop, aborting\n";
  // Without this check a short output would make the unsigned subtraction below wrap around.
  ASSERT_GE(r.err.size(), tail.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
}

TEST(ThreadProcess, APanicInsideParkingIsFatal) {
  auto r = run_program("thread_main", {"park_after_exit"});
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.out, "");
  // The tail starts at the colon that ends the location line, so neither the thread id nor the
  // source position is compared.
  const std::string tail =
      ":\nuse of ktl::thread::current() is not possible after the thread's local data has been destroyed\n"
      "note: run with `TOVA_BACKTRACE=1` environment variable to display a backtrace\n"
      "fatal runtime error: an irrecoverable error occurred while synchronizing threads, aborting\n";
  ASSERT_GE(r.err.size(), tail.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
}
