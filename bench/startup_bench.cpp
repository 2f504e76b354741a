// Whole-process start-up: a hello-world under KTL_MAIN (linked against
// libktl.so) against the same program written with std::cout and with
// printf. Each iteration spawns the program, reads its output through a
// pipe and waits for it; the output is checked once before timing.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {

std::string run(const char* path) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  char* argv[] = {const_cast<char*>(path), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, path, &fa, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return out;
}

void hello(benchmark::State& state, const char* path) {
  if (run(path) != "hello\n") {
    state.SkipWithError("unexpected output");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run(path));
}

BENCHMARK_CAPTURE(hello, ktl, KTL_HELLO_KTL)->Name("startup_hello/ktl")->UseRealTime();
BENCHMARK_CAPTURE(hello, cout, KTL_HELLO_COUT)->Name("startup_hello/cout")->UseRealTime();
BENCHMARK_CAPTURE(hello, printf, KTL_HELLO_PRINTF)->Name("startup_hello/printf")->UseRealTime();

}  // namespace
