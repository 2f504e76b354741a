// Panics where C++ and the C library meet the runtime, in a program without
// KTL_MAIN (tests/programs/runtime_faults): exact standard error and status.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <regex>
#include <string>

#include "tests/support/child.hpp"

namespace {

// The tests run one fault mode in a child process and compare its whole standard error with text
// put together from header, NOTE and literals. Before that, run replaces the parts that vary
// between runs and compilers, while source line numbers stay exact. Moving code in the child
// program or in terminate.cpp therefore means updating the numbers expected here.
const std::string NOTE =
    "note: run with `TOVA_BACKTRACE=1` environment variable to display a backtrace\n";

std::string header(const std::string& name, const std::string& loc) {
  return "\nthread '" + name + "' (TID) panicked at " + loc + ":\n";
}

// r keeps the untouched output, which the cases without a panic message compare directly.
struct Outcome {
  ktl_test::ChildResult r;
  std::string err;  // kernel thread ids replaced by TID, columns by COL
};

// Each "stack backtrace:" block (the header and its indented lines) becomes
// "<backtrace>". By hand: a regex repetition recurses once per line, and a
// long backtrace overflows the stack under the sanitizers.
std::string without_backtraces(const std::string& s) {
  const std::string head = "stack backtrace:\n";
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = s.find(head, at)) != std::string::npos;) {
    out.append(s, at, hit - at);
    out += "<backtrace>\n";
    at = hit + head.size();
    while (at < s.size() && s[at] == ' ') {
      size_t nl = s.find('\n', at);
      at = nl == std::string::npos ? s.size() : nl + 1;
    }
  }
  out.append(s, at, std::string::npos);
  return out;
}

Outcome run(const std::string& mode) {
  unsetenv("TOVA_BACKTRACE");
  Outcome o{ktl_test::run_program("runtime_faults", {mode}), {}};
  o.err = std::regex_replace(o.r.err, std::regex("' \\([0-9]+\\) panicked"), "' (TID) panicked");
  // The column of a call is its parenthesis under g++, its first argument
  // under clang; the lines are what must match.
  o.err = std::regex_replace(o.err, std::regex("(\\.cpp:[0-9]+):[0-9]+:\n"), "$1:COL:\n");
  // A panic while panicking prints a full backtrace; its layout is
  // backtrace_test's business.
  o.err = without_backtraces(o.err);
  return o;
}

TEST(RuntimeFaults, PanicEscapingThreadLocalDestructorOnTheRealExitPaths) {
  struct Case {
    const char* mode;
    const char* thread;
    const char* text;
  } cases[] = {
      {"tls-thread-lazy", "<unnamed>", "drop 1"},
      {"tls-thread-eager", "<unnamed>", "drop 2"},
      {"tls-main", "main", "drop 1"},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.mode);
    EXPECT_EQ(o.r.signal, SIGABRT) << c.mode;
    EXPECT_EQ(o.err, header(c.thread, "tests/programs/runtime_faults.cpp:19:COL") + c.text + "\n" +
                         NOTE + "fatal runtime error: thread local panicked on drop, aborting\n")
        << c.mode;
  }
}

TEST(RuntimeFaults, ResumeUnwindInsideAHookReachesTheEnclosingCatch) {
  Outcome o = run("resume-in-hook");
  EXPECT_EQ(o.r.exit_code, 0) << o.r.err;
  EXPECT_EQ(o.r.out, "caught from hook\n");
  EXPECT_EQ(o.r.err, "");
}

TEST(RuntimeFaults, PartialLineIsFlushedAtExitWithoutKtlMain) {
  Outcome ret = run("print-return");
  EXPECT_EQ(ret.r.exit_code, 0);
  EXPECT_EQ(ret.r.out, "partial line");
  Outcome ex = run("print-exit");
  // Status 3 tells the explicit exit from the plain return above; both must flush the line.
  EXPECT_EQ(ex.r.exit_code, 3);
  EXPECT_EQ(ex.r.out, "partial line");
}

TEST(RuntimeFaults, PanicAtAFrameThatCannotUnwind) {
  Outcome o = run("noexcept");
  EXPECT_EQ(o.r.signal, SIGABRT);
  // Two reports are expected: the original panic with its note, then the one raised at the
  // noexcept boundary, which carries a backtrace instead.
  EXPECT_EQ(o.err, header("main", "tests/programs/runtime_faults.cpp:41:COL") + "inside noexcept\n" +
                       NOTE + header("main", "ktl/system/unwind/terminate.cpp:23:COL") +
                       "panic in a function that cannot unwind\n<backtrace>\n"
                       "thread caused non-unwinding panic. aborting.\n");
}

TEST(RuntimeFaults, PanicInADestructorDuringCleanup) {
  Outcome o = run("cleanup");
  EXPECT_EQ(o.r.signal, SIGABRT);
  // Three reports come in order: the first panic, the destructor's panic during unwinding, and the
  // final one, which has neither note nor backtrace.
  EXPECT_EQ(o.err, header("main", "tests/programs/runtime_faults.cpp:81:COL") + "first\n" + NOTE +
                       header("main", "tests/programs/runtime_faults.cpp:44:COL") + "second\n<backtrace>\n" +
                       header("main", "ktl/system/unwind/terminate.cpp:22:COL") +
                       "panic in a destructor during cleanup\n"
                       "thread caused non-unwinding panic. aborting.\n");
}

TEST(RuntimeFaults, CxxExceptionAtNoexceptKeepsTheStandardBehaviour) {
  Outcome o = run("cxx");
  EXPECT_EQ(o.r.signal, SIGABRT);
  EXPECT_EQ(o.r.err, "terminate called after throwing an instance of 'int'\n");
}

}  // namespace
