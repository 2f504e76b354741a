// Exit-status decoding against the C library's wait macros: code, signal,
// core dump, stop signal, continued and success of every raw status, the
// Display forms (the signal names from sigabbrev_np), and ExitStatusError's
// view of the same status.
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <string>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/panic.hpp"
#include "ktl/system/panicking.hpp"
#include "ktl/system/process.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

std::string name(int n) {
  if (n < 1 || n > 31) return "";
  if (n == SIGIO) return " (SIGIO)";  // the C library names its alias, SIGPOLL
  const char* a = sigabbrev_np(n);
  return a ? std::string(" (SIG") + a + ")" : "";
}

std::string expected_display(int s) {
  if (WIFEXITED(s)) return "exit status: " + std::to_string(WEXITSTATUS(s));
  if (WIFSIGNALED(s))
    return "signal: " + std::to_string(WTERMSIG(s)) + name(WTERMSIG(s)) + (WCOREDUMP(s) ? " (core dumped)" : "");
  if (WIFSTOPPED(s))
    return "stopped (not terminated) by signal: " + std::to_string(WSTOPSIG(s)) + name(WSTOPSIG(s));
  if (WIFCONTINUED(s)) return "continued (WIFCONTINUED)";
  char hex[16];
  std::snprintf(hex, sizeof hex, "%#x", unsigned(s));
  return "unrecognised wait status: " + std::to_string(s) + " " + hex;
}

template <class T>
std::string show(const T& v) {
  ktl::String s = ktl::format("{}", v);
  return std::string(s.as_str().sv());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    ktl::set_hook([](const ktl::PanicHookInfo&) {});
    return true;
  }();
  (void)quiet;
  if (size < 4) return 0;
  int s;
  std::memcpy(&s, data, 4);
  if (data[0] & 1) s &= 0xFFFF;  // the statuses wait can return are 16 bits wide
  auto st = ktl::process::ExitStatus::from_raw(s);
  FUZZ_CHECK(st.into_raw() == s);
  FUZZ_CHECK(st.success() == (s == 0));
  FUZZ_CHECK(st.code().is_some() == WIFEXITED(s));
  if (WIFEXITED(s)) FUZZ_CHECK(st.code().unwrap() == WEXITSTATUS(s));
  FUZZ_CHECK(st.signal().is_some() == WIFSIGNALED(s));
  if (WIFSIGNALED(s)) FUZZ_CHECK(st.signal().unwrap() == WTERMSIG(s));
  FUZZ_CHECK(st.core_dumped() == (WIFSIGNALED(s) && WCOREDUMP(s)));
  FUZZ_CHECK(st.stopped_signal().is_some() == WIFSTOPPED(s));
  if (WIFSTOPPED(s)) FUZZ_CHECK(st.stopped_signal().unwrap() == WSTOPSIG(s));
  FUZZ_CHECK(st.continued() == WIFCONTINUED(s));
  FUZZ_CHECK(show(st) == expected_display(s));

  auto ok = st.exit_ok();
  FUZZ_CHECK(ok.is_ok() == (s == 0));
  if (s == 0) return 0;
  const ktl::process::ExitStatusError& e = ok.err_ref();
  FUZZ_CHECK(e.into_raw() == s && e.into_status() == st);
  FUZZ_CHECK(show(e) == "process exited unsuccessfully: " + expected_display(s));
  FUZZ_CHECK(e.signal() == st.signal() && e.stopped_signal() == st.stopped_signal());
  FUZZ_CHECK(e.core_dumped() == st.core_dumped() && e.continued() == st.continued());
  if (!WIFEXITED(s)) {
    FUZZ_CHECK(e.code().is_none());
  } else if (WEXITSTATUS(s) != 0) {
    FUZZ_CHECK(e.code().is_some() && e.code().unwrap() == WEXITSTATUS(s));
  } else {
    // An exit code of 0 in a non-zero status: only odd raw values reach it.
    auto r = ktl::catch_unwind([&] { return e.code(); });
    FUZZ_CHECK(r.is_err());
  }
  return 0;
}
