// Stack-overflow detection, from tests/programs/stack_overflow: the report
// on the main thread and on spawned threads, faults that are not overflows,
// the alternate stacks and foreign handlers.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "tests/support/child.hpp"

using ktl_test::run_program;

// Each test runs the stack_overflow program in one or more modes and checks how it ended and what
// it printed. All of them skip under a sanitizer, because its own SIGSEGV handling would replace
// the behaviour being tested.
TEST(StackOverflow, ReportsTheThreadAndAborts) {
  if (ktl_test::under_sanitizer()) GTEST_SKIP() << "the sanitizer owns SIGSEGV";
  struct Case {
    const char* mode;
    const char* name;
  } cases[] = {{"main", "main"}, {"named", "deep-worker"}, {"unnamed", "<unknown>"}};
  for (const Case& c : cases) {
    auto r = run_program("stack_overflow", {c.mode});
    // The child prints its thread id as the first line of standard output, so the report can be
    // compared exactly, id included.
    std::string tid = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(r.signal, SIGABRT) << c.mode;
    EXPECT_EQ(r.err, "\nthread '" + std::string(c.name) + "' (" + tid +
                         ") has overflowed its stack\nfatal runtime error: stack overflow, aborting\n")
        << c.mode;
  }
}

TEST(StackOverflow, OtherFaultsKeepTheirSignal) {
  if (ktl_test::under_sanitizer()) GTEST_SKIP() << "the sanitizer owns SIGSEGV";
  auto r = run_program("stack_overflow", {"null"});
  EXPECT_EQ(r.signal, SIGSEGV);
  // Empty standard error shows that an ordinary null fault is not reported as an overflow.
  EXPECT_EQ(r.err, "");
}

// A SIGSEGV or SIGBUS that was sent, not raised by a fault, ends the process
// by that signal on the first delivery, as it would without the handler.
TEST(StackOverflow, SentSignalsStillKill) {
  if (ktl_test::under_sanitizer()) GTEST_SKIP() << "the sanitizer owns SIGSEGV";
  struct Case {
    const char* mode;
    int signal;
  } cases[] = {{"kill-segv", SIGSEGV}, {"kill-bus", SIGBUS}, {"queue-segv", SIGSEGV}, {"thread-segv", SIGSEGV}};
  for (const Case& c : cases) {
    auto r = run_program("stack_overflow", {c.mode});
    EXPECT_EQ(r.signal, c.signal) << c.mode;
    EXPECT_EQ(r.out, "") << c.mode;
    EXPECT_EQ(r.err, "") << c.mode;
  }
}

TEST(StackOverflow, AlternateStacksAndForeignHandlers) {
  if (ktl_test::under_sanitizer()) GTEST_SKIP() << "the sanitizer owns SIGSEGV";
  auto a = run_program("stack_overflow", {"altstacks"});
  EXPECT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.out, "1 1\n");
  auto f = run_program("stack_overflow", {"foreign"});
  EXPECT_EQ(f.exit_code, 0) << f.err;
  EXPECT_EQ(f.out, "1 1 1\n");
}
