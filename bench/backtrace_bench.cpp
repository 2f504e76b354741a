// Backtraces: capturing a 30-frame stack (against glibc's backtrace()),
// the first resolution of 30 frames in this binary, whose debug
// information is over 5 MiB (the library's own, linked statically), with
// a fresh cache or state, every later resolution (against GCC's
// libbacktrace, backtrace_pcinfo), and the resident memory and time of a
// first resolution in a fresh process. The stack reaches libc, whose
// debug file make bench installs (libc6-dbg): both sides then read it.
#include <backtrace.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// How many of the frames lie in the C library: the first resolution is
// meant to read its debug information too (libc6-dbg, when installed).
int libc_frames(const std::vector<usize>& ips) {
  int n = 0;
  for (usize ip : ips) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(ip - 1), &info) != 0 && info.dli_fname != nullptr &&
        std::strstr(info.dli_fname, "/libc.so") != nullptr)
      ++n;
  }
  return n;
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
  if (libc_frames(ips) == 0) {
    state.SkipWithError("the stack does not reach libc");
    return;
  }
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

// The resident memory one first resolution adds, measured in a fresh run
// of this program (a forked child would share this process's heap and
// pages already touched, and show less): the child runs only the
// rss_child benchmark below, for one side, and reports through a pipe.
struct Growth {
  long kib = -1;
  double ms = -1;
};
Growth rss_growth(const char* side) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return Growth{};
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    std::string fd = std::to_string(pipefd[1]);
    setenv("KTL_BENCH_RSS_SIDE", side, 1);
    setenv("KTL_BENCH_RSS_FD", fd.c_str(), 1);
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(1);
    execl("/proc/self/exe", "backtrace_bench", "--benchmark_filter=^rss_child/", "--benchmark_repetitions=1",
          static_cast<char*>(nullptr));
    _exit(1);
  }
  close(pipefd[1]);
  Growth g;
  if (read(pipefd[0], &g, sizeof g) != sizeof g) g = Growth{};
  close(pipefd[0]);
  waitpid(pid, nullptr, 0);
  return g;
}

void rss_child(benchmark::State& state) {
  const char* side = std::getenv("KTL_BENCH_RSS_SIDE");
  int fd = std::atoi(std::getenv("KTL_BENCH_RSS_FD"));
  const std::vector<usize>& ips = stack30();
  bool ktl_side = std::strcmp(side, "ktl") == 0;
  for (auto _ : state) {
    long before = rss_kib();
    auto t0 = std::chrono::steady_clock::now();
    if (ktl_side) {
      (void)ktl_resolve_all(ips);
    } else {
      backtrace_state* st = backtrace_create_state(nullptr, 0, &lbt_error, nullptr);
      (void)lbt_resolve_all(st, ips);
    }
    Growth g{rss_kib() - before,
             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count()};
    if (write(fd, &g, sizeof g) != sizeof g) state.SkipWithError("no pipe");
  }
}
const bool RSS_CHILD_REGISTERED = [] {
  if (std::getenv("KTL_BENCH_RSS_SIDE") == nullptr || std::getenv("KTL_BENCH_RSS_FD") == nullptr) return false;
  benchmark::RegisterBenchmark("rss_child", rss_child)->Iterations(1);
  return true;
}();

// Also the time of that first resolution, which there includes loading
// the DWARF reader; the medians of five runs of each side, interleaved.
void rss_first_resolution(benchmark::State& state) {
  const std::vector<usize>& ips = stack30();
  for (auto _ : state) {
    std::vector<long> kk, lk;
    std::vector<double> kt, lt;
    for (int run = 0; run < 5; ++run) {
      Growth k = rss_growth("ktl"), l = rss_growth("libbacktrace");
      kk.push_back(k.kib), kt.push_back(k.ms), lk.push_back(l.kib), lt.push_back(l.ms);
    }
    for (auto* v : {&kk, &lk}) std::sort(v->begin(), v->end());
    for (auto* v : {&kt, &lt}) std::sort(v->begin(), v->end());
    state.counters["ktl_kib"] = static_cast<double>(kk[2]);
    state.counters["libbacktrace_kib"] = static_cast<double>(lk[2]);
    std::printf("first resolution in a fresh process (%d of %zu frames in libc), medians of 5: "
                "ktl %ld KiB %.1f ms, libbacktrace %ld KiB %.1f ms; ratio memory %.3fx, time %.3fx\n",
                libc_frames(ips), ips.size(), kk[2], kt[2], lk[2], lt[2],
                lk[2] > 0 ? static_cast<double>(kk[2]) / static_cast<double>(lk[2]) : 0.0,
                lt[2] > 0 ? kt[2] / lt[2] : 0.0);
  }
}
BENCHMARK(rss_first_resolution)->Iterations(1)->Repetitions(1);

}  // namespace
