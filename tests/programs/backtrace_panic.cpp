// A program whose main panics three calls deep, through a chain of three
// inlined functions, so that the tests can check the printed backtraces.
// Modes: "main" (default) panics on the main thread, after changing into
// the directory given as the second argument, if any; "deep" panics 150
// calls deep; "thread" panics the same way on a thread named "worker";
// "walkpanic" panics inside a stack-walk callback; "capture"
// prints a captured backtrace instead of panicking.
#include <unistd.h>

#include <cstring>

#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/system/backtrace.hpp"
#include "ktl/system/io/print.hpp"
#include "ktl/system/rt/rt.hpp"
#include "ktl/system/sys/backtrace/trace.hpp"
#include "ktl/system/thread/spawn.hpp"

namespace {
const char* MODE = "main";
volatile int sink = 0;

[[gnu::noinline]] void explode() {
  sink = 1;
  ktl::panicking::panic("boom");
}
[[gnu::always_inline]] inline void inner() {
  explode();
  sink = 2;
}
[[gnu::always_inline]] inline void middle() {
  inner();
  sink = 3;
}
[[gnu::always_inline]] inline void outer() {
  middle();
  sink = 4;
}
[[gnu::noinline]] void work() {
  outer();
  sink = 5;
}

[[gnu::noinline]] int recurse(int n) {
  if (n <= 0) {
    if (sink != 12345) explode();
    return 0;
  }
  int r = recurse(n - 1);
  sink = r;
  return r + 1;
}

int run() {
  if (std::strcmp(MODE, "deep") == 0) return recurse(150);
  if (std::strcmp(MODE, "thread") == 0) {
    auto h = ktl::thread::Builder().name(ktl::String::from("worker")).spawn([] { work(); }).unwrap();
    return std::move(h).join().is_err() ? 3 : 0;
  }
  if (std::strcmp(MODE, "walkpanic") == 0) {
    ktl::sys::backtrace::trace([](const ktl::sys::backtrace::Frame&) -> bool { ktl::panicking::panic("in walk"); });
    return 0;
  }
  if (std::strcmp(MODE, "capture") == 0) {
    ktl::backtrace::Backtrace bt = ktl::backtrace::Backtrace::force_capture();
    ktl::println("{}", bt);
    return 0;
  }
  work();
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) MODE = argv[1];
  if (argc > 2 && ::chdir(argv[2]) != 0) return 2;
  return static_cast<int>(::lang_start_internal(&run, argc, argv, 0));
}
