// Many spawns from many threads while another thread keeps changing the
// environment: every child is reaped and no descriptor is left behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ktl/system/env.hpp"
#include "ktl/system/process.hpp"

namespace {

int count_fds() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

TEST(Soak, SpawnAndWaitFromEightThreadsWithAnEnvironmentWriter) {
#ifdef KTL_SANITIZED
  // Spawning is several times slower under the sanitizers; a tenth of the
  // cycles keeps the run to a few seconds there.
  constexpr int TOTAL = 1000;
#else
  constexpr int TOTAL = 10000;
#endif
  constexpr int THREADS = 8;
  int fds_before = count_fds();
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      ktl::env::set_var("KTL_SOAK_VAR", i % 2 ? "odd" : "even");
      if (i % 3 == 0) ktl::env::remove_var("KTL_SOAK_VAR");
      writes.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> spawners;
  for (int t = 0; t < THREADS; ++t) {
    spawners.emplace_back([&, t] {
      for (int i = 0; i < TOTAL / THREADS; ++i) {
        ktl::process::Command c("/bin/true");
        // Every fourth goes through fork + exec, every eighth with a pidfd,
        // some with an environment captured while the writer runs.
        if (i % 4 == 0) c.pre_exec([] { return ktl::io::Result<void>(ktl::Ok()); });
        if (i % 8 == 1) c.create_pidfd(true);
        if (i % 5 == 2) c.env("KTL_SOAK_CHILD", std::to_string(t));
        auto st = c.status();
        if (st.is_err() || !st.unwrap().success()) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& s : spawners) s.join();
  stop.store(true);
  writer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(writes.load(), 0);
  int st;
  EXPECT_EQ(::waitpid(-1, &st, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(count_fds(), fds_before);
  ktl::env::remove_var("KTL_SOAK_VAR");
}

}  // namespace
