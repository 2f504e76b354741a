// Children: waiting (pidfd and pid routes), signalling, collecting output,
// and the text forms of exit statuses.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/process.hpp"
#include "tests/support/signal_storm.hpp"

using ktl::process::Child;
using ktl::process::Command;
using ktl::process::ExitCode;
using ktl::process::ExitStatus;
using ktl::process::ExitStatusError;
using ktl::process::Output;
using ktl::process::Stdio;

namespace {

// Starts a helper program as a child and checks how its end is observed, by waiting, polling,
// signalling and collecting its streams; the first tests decode raw wait statuses without starting
// anything. The parameterised fixture sets create_pidfd from the test parameter, so its tests run
// once through a pidfd and once through the plain pid. Many of the children run "count", which
// reads stdin to its end: holding the pipe keeps such a child alive and dropping it lets the child
// finish. Several tests close by asking the kernel whether a child is left, so a child that an
// earlier test failed to reap would show up there.
const std::string CHILD = std::string(KTL_PROGRAMS_DIR) + "/proc_child";

template <class T>
std::string show(const T& v) {
  return std::string(ktl::format("{}", v));
}
template <class T>
std::string dbg(const T& v) {
  return std::string(ktl::format("{:?}", v));
}
std::string text(const ktl::Vec<ktl::u8>& v) { return std::string(reinterpret_cast<const char*>(v.as_ptr()), v.len()); }

// waitpid returns 0 while a child still runs and a pid when it reaps one, so only -1 with ECHILD
// proves that no child exists. A zombie found here is reaped by the call itself, so a second call
// may answer true after a first false.
bool no_children() {
  int st;
  return ::waitpid(-1, &st, WNOHANG) == -1 && errno == ECHILD;
}

TEST(ExitStatus, RawStatusTable) {
  // The low seven bits hold the terminating signal, 0x80 the core flag and the next byte the exit
  // code, so 256 is exit code 1 and 0x86 is signal 6 with a core dump. A low byte of 0x7f means
  // stopped, with the signal in the next byte: 0x137f gives 0x13, which is 19. 0x1ff fits no form,
  // since its low byte is 0xff and it is not the continued pattern 0xffff.
  struct Case {
    int raw;
    const char* text;
  } cases[] = {
      {0, "exit status: 0"},
      {256, "exit status: 1"},
      {9, "signal: 9 (SIGKILL)"},
      {0x86, "signal: 6 (SIGABRT) (core dumped)"},
      {0x137f, "stopped (not terminated) by signal: 19 (SIGSTOP)"},
      {0xffff, "continued (WIFCONTINUED)"},
      {0x22, "signal: 34"},
      {0x1ff, "unrecognised wait status: 511 0x1ff"},
      {0x0f, "signal: 15 (SIGTERM)"},
      {0x10, "signal: 16 (SIGSTKFLT)"},
      {0x1f, "signal: 31 (SIGSYS)"},
      {0x017f, "stopped (not terminated) by signal: 1 (SIGHUP)"},
      {0x207f, "stopped (not terminated) by signal: 32"},
  };
  for (const Case& c : cases) {
    ExitStatus s = ExitStatus::from_raw(c.raw);
    EXPECT_EQ(show(s), c.text) << c.raw;
    EXPECT_EQ(s.into_raw(), c.raw);
  }
  EXPECT_EQ(dbg(ExitStatus::from_raw(256)), "ExitStatus(unix_wait_status(256))");
}

TEST(ExitStatus, Queries) {
  ExitStatus exited = ExitStatus::from_raw(0x300);
  EXPECT_EQ(exited.code(), ktl::Some(3));
  EXPECT_TRUE(exited.signal().is_none());
  EXPECT_FALSE(exited.success());
  ExitStatus core = ExitStatus::from_raw(0x86);
  EXPECT_TRUE(core.code().is_none());
  EXPECT_EQ(core.signal(), ktl::Some(6));
  EXPECT_TRUE(core.core_dumped());
  // The same signal as 0x86 above, but with the 0x80 bit clear.
  EXPECT_FALSE(ExitStatus::from_raw(6).core_dumped());
  ExitStatus stopped = ExitStatus::from_raw(0x137f);
  // A stopped child has not ended, so signal() stays empty and the number is reachable only
  // through stopped_signal().
  EXPECT_TRUE(stopped.signal().is_none());
  EXPECT_EQ(stopped.stopped_signal(), ktl::Some(19));
  EXPECT_TRUE(ExitStatus::from_raw(0xffff).continued());
  EXPECT_TRUE(ExitStatus::from_raw(0).exit_ok().is_ok());
}

// exit_ok turns an unsuccessful status into the error type, which keeps the raw number, so
// into_status can restore it. Zero is refused at construction. 0x10000 is not zero and gets past
// that check, yet its low 16 bits decode as exit code 0, which is why code() panics on it.
TEST(ExitStatus, ErrorForms) {
  ExitStatusError e = ExitStatus::from_raw(256).exit_ok().unwrap_err();
  EXPECT_EQ(show(e), "process exited unsuccessfully: exit status: 1");
  EXPECT_EQ(dbg(e), "ExitStatusError(unix_wait_status(256))");
  EXPECT_EQ(e.code(), ktl::Some(1));
  EXPECT_EQ(e.code_nonzero().unwrap().get(), 1);
  EXPECT_EQ(e.into_status(), ExitStatus::from_raw(256));
  ExitStatusError killed = ExitStatusError::from_raw(9);
  EXPECT_TRUE(killed.code().is_none());
  EXPECT_EQ(killed.signal(), ktl::Some(9));
  EXPECT_DEATH(ExitStatusError::from_raw(0), "<ExitStatusError as ExitStatusExt>::from_raw\\(0\\) but zero is not an error");
  // An exited status with code 0 can only come from from_raw of an odd value.
  EXPECT_DEATH((void)ExitStatusError::from_raw(0x10000).code(), "called `Result::unwrap\\(\\)` on an `Err` value");
}

TEST(ExitCode, Values) {
  EXPECT_EQ(ExitCode::SUCCESS.to_i32(), 0);
  EXPECT_EQ(ExitCode::FAILURE.to_i32(), 1);
  EXPECT_EQ(ExitCode(ktl::u8{200}).to_i32(), 200);
  EXPECT_EQ(dbg(ExitCode(ktl::u8{3})), "ExitCode(unix_exit_status(3))");
  // As the result of a KTL_MAIN routine, and through exit_process (which
  // runs the clean-up: the unterminated line is flushed).
  const std::string prog = std::string(KTL_PROGRAMS_DIR) + "/exit_code";
  EXPECT_EQ(Command(prog).status().unwrap().code(), ktl::Some(0));
  EXPECT_EQ(Command(prog).arg("failure").status().unwrap().code(), ktl::Some(1));
  EXPECT_EQ(Command(prog).arg("200").status().unwrap().code(), ktl::Some(200));
  Output o = Command(prog).arg("exit").arg("9").output().unwrap();
  EXPECT_EQ(o.status.code(), ktl::Some(9));
  EXPECT_EQ(text(o.stdout), "flushed");
}

TEST(Output, DebugShowsTextOrBytes) {
  // "hi" is valid UTF-8 and prints as text, while 0xff can never occur in UTF-8, so that stream
  // falls back to a list of numbers.
  Output o{ExitStatus::from_raw(0), ktl::Vec<ktl::u8>{'h', 'i'}, ktl::Vec<ktl::u8>{0xff, 1}};
  EXPECT_EQ(dbg(o), R"(Output { status: ExitStatus(unix_wait_status(0)), stdout: "hi", stderr: [255, 1] })");
  EXPECT_TRUE(std::move(o).exit_ok().is_ok());
  Output bad{ExitStatus::from_raw(512), {}, {}};
  EXPECT_EQ(std::move(bad).exit_ok().unwrap_err().code(), ktl::Some(2));
}

// Each behaviour through the pidfd and through the pid.
class ChildWait : public testing::TestWithParam<bool> {
 protected:
  Command cmd(std::initializer_list<const char*> args) {
    Command c(CHILD);
    for (const char* a : args) c.arg(a);
    c.create_pidfd(GetParam());
    return c;
  }
};

TEST_P(ChildWait, WaitClosesStdinFirst) {
  Child c = cmd({"count"}).stdin(Stdio::piped()).stdout(Stdio::piped()).spawn().unwrap();
  EXPECT_EQ(c.pidfd().is_ok(), GetParam());
  ASSERT_TRUE(c.stdin.is_some());
  // The pipe end stays inside the Child after this write, so closing it is left to wait.
  c.stdin.unwrap().write_all(ktl::Slice<const ktl::u8>(reinterpret_cast<const ktl::u8*>("hello"), 5)).unwrap();
  // The child reads until end of file: wait must close our end first.
  EXPECT_TRUE(c.wait().unwrap().success());
  EXPECT_TRUE(c.stdin.is_none());
  // The output can be read after the child is gone because a pipe keeps its unread bytes; the few
  // bytes here also cannot fill it and block the child.
  ktl::Vec<ktl::u8> out;
  (void)c.stdout.unwrap().read_to_end(out).unwrap();
  EXPECT_EQ(text(out), "5\n");
}

TEST_P(ChildWait, TryWaitBeforeAndAfterExit) {
  Child c = cmd({"count"}).stdin(Stdio::piped()).stdout(Stdio::null()).spawn().unwrap();
  // There is no race here: the child cannot reach end of file while this process still holds the
  // write end.
  EXPECT_TRUE(c.try_wait().unwrap().is_none());
  c.stdin = ktl::None;  // lets it finish
  ktl::Option<ExitStatus> s = ktl::None;
  for (int i = 0; i < 2000 && s.is_none(); ++i) {  // bounded: at most about 2 s
    s = c.try_wait().unwrap();
    if (s.is_none()) ::usleep(1000);
  }
  ASSERT_TRUE(s.is_some());
  EXPECT_TRUE(s.unwrap().success());
  // The status is cached: waiting again needs no child.
  EXPECT_EQ(c.wait().unwrap(), s.unwrap());
  // The cached status comes back inside an Option, as it did from the poll that first saw the
  // exit.
  EXPECT_EQ(c.try_wait().unwrap(), s);
}

TEST_P(ChildWait, KillAndSignals) {
  // The open stdin pipe keeps the child blocked in its read, so it cannot exit normally before the
  // signal arrives.
  Child c = cmd({"count"}).stdin(Stdio::piped()).stdout(Stdio::null()).spawn().unwrap();
  c.kill().unwrap();
  ExitStatus s = c.wait().unwrap();
  EXPECT_EQ(s.signal(), ktl::Some(SIGKILL));
  EXPECT_EQ(show(s), "signal: 9 (SIGKILL)");
  // After the reap nothing is sent, and that is no error.
  EXPECT_TRUE(c.kill().is_ok());
  // Once a child is reaped its pid may be given to another process, so a signal sent by number
  // could reach a stranger.
  EXPECT_TRUE(c.send_signal(SIGTERM).is_ok());

  Child t = cmd({"count"}).stdin(Stdio::piped()).stdout(Stdio::null()).spawn().unwrap();
  t.send_signal(SIGTERM).unwrap();
  EXPECT_EQ(t.wait().unwrap().signal(), ktl::Some(SIGTERM));
  EXPECT_EQ(cmd({"kill", "6"}).status().unwrap().signal(), ktl::Some(SIGABRT));
  EXPECT_TRUE(no_children());
}

TEST_P(ChildWait, StoppedAndContinued) {
  Child c = cmd({"count"}).stdin(Stdio::piped()).stdout(Stdio::null()).spawn().unwrap();
  c.send_signal(SIGSTOP).unwrap();
  // The order matters: a child left stopped would never read the end of file, and the wait below
  // would not return.
  c.send_signal(SIGCONT).unwrap();
  c.stdin = ktl::None;
  // Only exits are waited for: the stop and the continuation are skipped.
  EXPECT_TRUE(c.wait().unwrap().success());
}

TEST_P(ChildWait, WaitWithOutputOfLargeStreams) {
  // More than any pipe buffer on both streams at once.
  constexpr ktl::usize N = 10 << 20;
  // The child can block on either full pipe, so reading one stream to its end before the other
  // could deadlock. The argument equals N, which is 10 * 1048576.
  Output o = cmd({"flood", "10485760"}).output().unwrap();
  EXPECT_TRUE(o.status.success());
  ASSERT_EQ(o.stdout.len(), N);
  ASSERT_EQ(o.stderr.len(), N);
  // The expected bytes are a block of 65536 that runs through the alphabet and then repeats. N - 1
  // is 65535 within its block, and 65535 % 26 is 15, so the last byte is 'p'.
  EXPECT_EQ(o.stdout[N - 1], static_cast<ktl::u8>('a' + (N - 1) % 65536 % 26));
  EXPECT_TRUE(o.stdout == o.stderr);

  // Only one stream piped is read to its end directly.
  Child one = cmd({"flood", "100000"}).stdout(Stdio::piped()).stderr(Stdio::null()).spawn().unwrap();
  Output p = std::move(one).wait_with_output().unwrap();
  EXPECT_EQ(p.stdout.len(), 100000u);
  // A stream that was not piped yields an empty vector, not an error.
  EXPECT_TRUE(p.stderr.is_empty());
}

TEST_P(ChildWait, ChildDebugAndPidfd) {
  Child c = cmd({"exit", "0"}).stdout(Stdio::piped()).spawn().unwrap();
  EXPECT_EQ(dbg(c), "Child { stdin: None, stdout: Some(ChildStdout { .. }), stderr: None, .. }");
  EXPECT_GT(c.id(), 0u);
  if (!GetParam()) {
    auto e = c.pidfd();
    ASSERT_TRUE(e.is_err());
    EXPECT_EQ(e.unwrap_err().kind(), ktl::io::ErrorKind::Uncategorized);
    EXPECT_EQ(show(e.unwrap_err()), "no pidfd was created.");
    // into_pidfd consumes the Child, and on failure the error value hands it back. It must still
    // be waited for, or the zombie would make the final check fail.
    auto back = std::move(c).into_pidfd();
    ASSERT_TRUE(back.is_err());
    EXPECT_TRUE(std::move(back).unwrap_err().wait().unwrap().success());
  } else {
    auto pidfd = std::move(c).into_pidfd();
    ASSERT_TRUE(pidfd.is_ok());
    // The descriptor alone is enough to wait on and reap the process; the Child is no longer
    // needed.
    EXPECT_TRUE(pidfd.unwrap().wait().unwrap().success());
  }
  EXPECT_TRUE(no_children());
}

// A signal handler without SA_RESTART interrupts the blocking wait again and
// again; the wait still ends with the child's status.
TEST_P(ChildWait, WaitRetriesInterruptedWaits) {
  Child c = cmd({"sleep", "200"}).spawn().unwrap();
  ASSERT_EQ(c.pidfd().is_ok(), GetParam());
  unsigned long before = ktl_test::SignalStorm::count();
  ktl::io::Result<ExitStatus> r = ExitStatus::from_raw(0);
  {
    ktl_test::SignalStorm storm;
    r = c.wait();
  }
  EXPECT_GT(ktl_test::SignalStorm::count(), before);
  ASSERT_TRUE(r.is_ok()) << show(r.unwrap_err());
  EXPECT_TRUE(r.unwrap().success());
  EXPECT_TRUE(no_children());
}

INSTANTIATE_TEST_SUITE_P(Routes, ChildWait, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "pidfd" : "pid"; });

TEST(Child, PidfdProbeOutcome) {
  // This glibc has no pidfd_spawnp: a requested pidfd comes from the fork
  // route (or, on a kernel without pidfds, spawning goes on without one).
  (void)Command(CHILD).arg("exit").arg("0").create_pidfd(true).status().unwrap();
  // Read after a spawn that asked for a pidfd. The answer depends on the system the test runs on,
  // so three outcomes are accepted.
  auto state = ktl::sys::process::unix::pidfd_support();
  EXPECT_TRUE(state == ktl::sys::process::unix::PidfdSupport::FORK_EXEC ||
              state == ktl::sys::process::unix::PidfdSupport::NO ||
              state == ktl::sys::process::unix::PidfdSupport::SPAWN);
  EXPECT_EQ(ktl::process::id(), static_cast<ktl::u32>(::getpid()));
  EXPECT_EQ(ktl::process::parent_id(), static_cast<ktl::u32>(::getppid()));
}

}  // namespace
