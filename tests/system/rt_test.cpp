// Start-up, the standard streams and the exit paths, as child programs.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../support/child.hpp"

using ktl_test::run_program;

// Each test starts a helper program in a named mode through run_program or run_program_closed and
// judges it from outside, by exit code, fatal signal and captured output. Working in child
// processes lets a case abort, die from a signal or lose its standard descriptors without taking
// the test runner along.
TEST(Startup, ExitStatusesAndThePanicMessage) {
  EXPECT_EQ(run_program("rt_main", {"status3"}).exit_code, 3);
  auto p = run_program("rt_main", {"panic"});
  EXPECT_EQ(p.exit_code, 101);
  EXPECT_NE(p.err.find("\nthread 'main' ("), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("panicked at "), std::string::npos);
  EXPECT_NE(p.err.find(":\nboom 7\nnote: run with `TOVA_BACKTRACE=1` environment variable to display a backtrace\n"),
            std::string::npos)
      << p.err;
}

// The first mode ends without a newline, so its text can arrive only through a flush at exit.
TEST(Startup, OutputIsLineBufferedAndFlushedAtExit) {
  auto r = run_program("rt_main", {"partial"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "partial line");
  auto l = run_program("rt_main", {"lines"});
  EXPECT_EQ(l.out, "1 and two\ndone\n");
}

TEST(Startup, ClosedDescriptorsAreReopenedOnDevNull) {
  // With descriptor 1 closed the child still has standard error to report on.
  auto one = ktl_test::run_program_closed("rt_main", {1}, {"fd1"});
  EXPECT_EQ(one.exit_code, 0);
  EXPECT_EQ(one.err, "fd1 null\n");
  std::string path = ::testing::TempDir() + "ktl_rt_allclosed";
  // With all three closed no stream is left for the answer, so the child gets a file path to write
  // it to.
  auto all = ktl_test::run_program_closed("rt_main", {0, 1, 2}, {"allclosed", path});
  EXPECT_EQ(all.exit_code, 0);
  std::ifstream in(path);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "all null");
  ::unlink(path.c_str());
}

TEST(Startup, SigpipeChoice) {
  auto dflt = run_program("rt_main", {"sigpipe"});
  EXPECT_EQ(dflt.exit_code, 0);
  EXPECT_EQ(dflt.err, "BrokenPipe\n");
  auto killed = run_program("rt_main", {"sigpipe_dfl"});
  EXPECT_EQ(killed.signal, SIGPIPE);
}

TEST(Exit, ReentrantExitAborts) {
  auto r = run_program("rt_main", {"atexit"});
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_NE(r.err.find("ktl::process::exit called re-entrantly\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("thread caused non-unwinding panic. aborting.\n"), std::string::npos);
}

TEST(Exit, TwoThreadsExitingGiveOneStatus) {
  // Either thread may win the race, so both 11 and 12 are right; repeating gives other
  // interleavings a chance.
  for (int i = 0; i < 5; ++i) {
    auto r = run_program("rt_main", {"two_exits"});
    EXPECT_TRUE(r.exit_code == 11 || r.exit_code == 12) << r.exit_code << " signal " << r.signal;
  }
}

TEST(Stdio, OutputCaptureTakesPrintsAndPanics) {
  auto r = run_program("rt_main", {"capture"});
  EXPECT_EQ(r.exit_code, 0);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(r.out.rfind("[captured 1\n\nthread 'main' (", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(":\ncaught here\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");  // the panic went into the capture
}

TEST(Stdio, StandardInput) {
  auto r = run_program("rt_main", {"stdin"}, {}, "one\ntwo\nthree");
  // 4 + 4 + 5 bytes make 13, and the unterminated last line counts as a line.
  EXPECT_EQ(r.out, "3 lines 13 bytes\n");
  auto c = ktl_test::run_program_closed("rt_main", {0}, {"stdin_closed"});
  EXPECT_EQ(c.out, "0 failed to fill whole buffer\n");
}

TEST(Startup, ArgumentsAreCapturedAtLoadTime) {
  auto r = run_program("args_init", {"first", "second"});
  // The count of 3 includes the program name.
  EXPECT_EQ(r.out, "3 first\n");
}

TEST(Stdio, VectoredWritesPassAtMost1024Buffers) {
  auto r = run_program("rt_main", {"writev2000"});
  EXPECT_EQ(r.out, "1024\n");
  // The bytes that arrived must agree with the count printed on standard output.
  EXPECT_EQ(r.err, std::string(1024, 'x'));
}

TEST(Startup, MainRoutineReturningVoidOrResult) {
  auto v = run_program("main_void");
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out, "no status");
  auto ok = run_program("main_forms");
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, "running\n");
  EXPECT_EQ(ok.err, "");
  auto bad = run_program("main_forms", {"fail"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "running\n");
  EXPECT_EQ(bad.err, "Error: ConfigError { line: 7 }\n");
}
