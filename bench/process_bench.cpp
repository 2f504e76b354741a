// Child processes against the C library: spawn + wait of /bin/true through
// Command::status against posix_spawnp + waitpid and fork + execvp +
// waitpid; output() of a child writing 64 MiB against reading it through
// popen. Spawning is measured with more repetitions: its times swing with
// the machine's load far more than the difference between the routes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/pair.hpp"
#include "ktl/ktl.hpp"

// Times two jobs on child processes: starting one and waiting for it, and collecting a large
// output from one. Each route is a plain function returning an exit code or a byte count, passed
// as a template argument to spawn_bench or output_bench. These call it once to check that result,
// then repeat it under the timer.
extern char** environ;

namespace {

constexpr const char* TRUE_PATH = "/bin/true";
constexpr std::size_t OUTPUT_BYTES = 64u << 20;

int ktl_status() {
  return ktl::process::Command(TRUE_PATH).status().unwrap().code().unwrap();
}

int spawnp_status() {
  char* argv[] = {const_cast<char*>(TRUE_PATH), nullptr};
  pid_t pid;
  if (::posix_spawnp(&pid, TRUE_PATH, nullptr, nullptr, argv, environ) != 0) std::abort();
  int st;
  // Retries a wait interrupted by a signal. Waiting also reaps the child, so repeated runs leave
  // no zombies behind.
  while (::waitpid(pid, &st, 0) == -1) {
  }
  return WEXITSTATUS(st);
}

int fork_status() {
  char* argv[] = {const_cast<char*>(TRUE_PATH), nullptr};
  pid_t pid = ::fork();
  // Only the child enters this branch. execvp returns only on failure, and _exit then ends the
  // child without flushing stdio buffers copied from the parent. Status 127 makes the check in
  // spawn_bench fail.
  if (pid == 0) {
    ::execvp(TRUE_PATH, argv);
    ::_exit(127);
  }
  int st;
  while (::waitpid(pid, &st, 0) == -1) {
  }
  return WEXITSTATUS(st);
}

template <int (*F)()>
void spawn_bench(benchmark::State& state) {
  if (F() != 0) {
    state.SkipWithError("the child did not succeed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(F());
}

std::size_t ktl_output() {
  ktl::process::Output o =
      ktl::process::Command("head").arg("-c").arg(std::to_string(OUTPUT_BYTES)).arg("/dev/zero").output().unwrap();
  // A failed child counts as 0 bytes, which output_bench rejects.
  return o.status.success() ? o.stdout.len() : 0;
}

std::size_t popen_output() {
  FILE* f = ::popen(("head -c " + std::to_string(OUTPUT_BYTES) + " /dev/zero").c_str(), "r");
  std::vector<char> all;
  std::size_t len = 0;
  for (;;) {
    // Keeps at least 64 KiB free by doubling, so the total copying stays proportional to the
    // output. At 64 MiB the buffer is full and grows to 128 MiB before the read that finds the
    // end.
    if (all.size() - len < 65536) all.resize(all.size() < 65536 ? 65536 : all.size() * 2);
    std::size_t n = std::fread(all.data() + len, 1, all.size() - len, f);
    if (n == 0) break;
    len += n;
  }
  // pclose waits for the child and returns its status, so the length counts only after a clean
  // exit.
  return ::pclose(f) == 0 ? len : 0;
}

template <std::size_t (*F)()>
void output_bench(benchmark::State& state) {
  if (F() != OUTPUT_BYTES) {
    state.SkipWithError("wrong output size");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(F());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * OUTPUT_BYTES));
}

}  // namespace

KTL_BENCH_PAIR(spawn_wait_true, ktl, spawn_bench<ktl_status>)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(15);
KTL_BENCH_PAIR(spawn_wait_true, posix_spawnp, spawn_bench<spawnp_status>)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(15);
KTL_BENCH_PAIR(spawn_wait_true, fork_execvp, spawn_bench<fork_status>)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(15);
KTL_BENCH_PAIR(output_64MiB, ktl, output_bench<ktl_output>)->Unit(benchmark::kMillisecond)->MinTime(0.3);
KTL_BENCH_PAIR(output_64MiB, popen, output_bench<popen_output>)->Unit(benchmark::kMillisecond)->MinTime(0.3);
