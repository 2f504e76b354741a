// Backtraces: capturing a 30-frame stack (against glibc's backtrace()),
// the first resolution of 30 frames in this binary, whose debug
// information is over 5 MiB (the library's own, linked statically), with
// a fresh cache or state, every later resolution (against GCC's
// libbacktrace, backtrace_pcinfo), and the resident memory the first
// resolution adds (measured in a child process each).
#include <backtrace.h>
#include <execinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/pair.hpp"
#include "ktl/system/backtrace.hpp"
#include "ktl/system/panic.hpp"
#include "ktl/system/symbolize/symbolize.hpp"

namespace {

using ktl::usize;
constexpr int FRAMES = 30;

// Runs f at the bottom of a stack FRAMES deep (counted from main), with
// frames of the library's catch boundary on the way.
template <class F>
[[gnu::noinline]] void at_depth(int levels, F& f) {
  if (levels <= 0) {
    f();
    return;
  }
  if (levels % 4 == 0) {
    auto r = ktl::catch_unwind([&] { at_depth(levels - 3, f); });
    benchmark::DoNotOptimize(r);
  } else {
    at_depth(levels - 1, f);
  }
  benchmark::ClobberMemory();
}

int depth_now() {
  void* buf[256];
  return backtrace(buf, 256);
}

// The levels of at_depth that put f's frame at FRAMES.
int levels_for_30() {
  for (int levels = 1; levels < 64; ++levels) {
    int d = 0;
    auto probe = [&] { d = depth_now(); };
    at_depth(levels, probe);
    if (d >= FRAMES) return levels;
  }
  return 1;
}

void ktl_capture(benchmark::State& state) {
  int levels = levels_for_30();
  usize frames = 0;
  auto once = [&] { frames = ktl::backtrace::Backtrace::force_capture().frames().len(); };
  at_depth(levels, once);
  if (frames < FRAMES) {
    state.SkipWithError("short capture");
    return;
  }
  auto body = [&] {
    for (auto _ : state) {
      ktl::backtrace::Backtrace bt = ktl::backtrace::Backtrace::force_capture();
      benchmark::DoNotOptimize(bt);
    }
  };
  at_depth(levels, body);
}
void glibc_capture(benchmark::State& state) {
  int levels = levels_for_30();
  auto body = [&] {
    for (auto _ : state) {
      void* buf[64];
      int n = backtrace(buf, 64);
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(buf);
    }
  };
  at_depth(levels, body);
}
KTL_BENCH_PAIR(capture_30_frames, ktl, ktl_capture);
KTL_BENCH_PAIR(capture_30_frames, glibc, glibc_capture);

// The 30 return addresses, taken once.
const std::vector<usize>& stack30() {
  static std::vector<usize> ips = [] {
    std::vector<usize> out;
    auto take = [&] {
      void* buf[64];
      int n = backtrace(buf, 64);
      for (int i = 0; i < n && i < FRAMES; ++i) out.push_back(reinterpret_cast<usize>(buf[i]));
    };
    at_depth(levels_for_30(), take);
    return out;
  }();
  return ips;
}

// Frames with a line, summed over the stack: the output check.
int ktl_resolve_all(const std::vector<usize>& ips) {
  int lines = 0;
  auto lock = ktl::backtrace::lock();
  for (usize ip : ips)
    ktl::symbolize::resolve(ip, [&](const ktl::symbolize::Symbol& s) { lines += s.lineno.is_some(); });
  return lines;
}

int lbt_frame(void* data, uintptr_t, const char* file, int line, const char*) {
  *static_cast<int*>(data) += file != nullptr && line != 0;
  return 0;
}
void lbt_error(void*, const char*, int) {}

// libbacktrace wants the address of the call itself, as the other side
// looks up ip - 1.
int lbt_resolve_all(backtrace_state* st, const std::vector<usize>& ips) {
  int lines = 0;
  for (usize ip : ips) backtrace_pcinfo(st, ip - 1, &lbt_frame, &lbt_error, &lines);
  return lines;
}

int expected_lines() {
  static int n = [] {
    backtrace_state* st = backtrace_create_state(nullptr, 0, &lbt_error, nullptr);
    return lbt_resolve_all(st, stack30());
  }();
  return n;
}

void ktl_first(benchmark::State& state) {
  const std::vector<usize>& ips = stack30();
  ktl::symbolize::detail::reset_cache();
  if (ktl_resolve_all(ips) != expected_lines()) {
    state.SkipWithError("ktl and libbacktrace disagree on the lines");
    return;
  }
  for (auto _ : state) {
    ktl::symbolize::detail::reset_cache();
    benchmark::DoNotOptimize(ktl_resolve_all(ips));
  }
}
void lbt_first(benchmark::State& state) {
  const std::vector<usize>& ips = stack30();
  (void)expected_lines();
  for (auto _ : state) {
    // libbacktrace cannot free a state: each one is left behind.
    backtrace_state* st = backtrace_create_state(nullptr, 0, &lbt_error, nullptr);
    benchmark::DoNotOptimize(lbt_resolve_all(st, ips));
  }
}
KTL_BENCH_PAIR(resolve_30_first, ktl, ktl_first)->Iterations(5);
KTL_BENCH_PAIR(resolve_30_first, libbacktrace, lbt_first)->Iterations(5);

void ktl_later(benchmark::State& state) {
  const std::vector<usize>& ips = stack30();
  if (ktl_resolve_all(ips) != expected_lines()) {
    state.SkipWithError("ktl and libbacktrace disagree on the lines");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ktl_resolve_all(ips));
}
void lbt_later(benchmark::State& state) {
  const std::vector<usize>& ips = stack30();
  static backtrace_state* st = backtrace_create_state(nullptr, 0, &lbt_error, nullptr);
  (void)lbt_resolve_all(st, ips);
  for (auto _ : state) benchmark::DoNotOptimize(lbt_resolve_all(st, ips));
}
KTL_BENCH_PAIR(resolve_30_later, ktl, ktl_later);
KTL_BENCH_PAIR(resolve_30_later, libbacktrace, lbt_later);

long rss_kib() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The resident memory one first resolution adds, in a fresh child.
template <class F>
double rss_growth(F f) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    long before = rss_kib();
    f();
    long grown = rss_kib() - before;
    if (write(pipefd[1], &grown, sizeof grown) != sizeof grown) _exit(1);
    _exit(0);
  }
  long grown = -1;
  if (read(pipefd[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  close(pipefd[0]);
  close(pipefd[1]);
  waitpid(pid, nullptr, 0);
  return static_cast<double>(grown);
}

void rss_first_resolution(benchmark::State& state) {
  const std::vector<usize>& ips = stack30();
  for (auto _ : state) {
    double k = rss_growth([&] {
      ktl::symbolize::detail::reset_cache();
      (void)ktl_resolve_all(ips);
    });
    double l = rss_growth([&] {
      backtrace_state* st = backtrace_create_state(nullptr, 0, &lbt_error, nullptr);
      (void)lbt_resolve_all(st, ips);
    });
    state.counters["ktl_kib"] = k;
    state.counters["libbacktrace_kib"] = l;
    std::printf("resident memory added by the first resolution: ktl %.0f KiB, libbacktrace %.0f KiB\n", k, l);
  }
}
BENCHMARK(rss_first_resolution)->Iterations(1)->Repetitions(1);

}  // namespace
