#include "ktl/system/internal/pal/unix/kernel_copy.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "ktl/system/fs.hpp"
#include "ktl/system/io/copy.hpp"
#include "ktl/system/io/pipe.hpp"
#include "tests/support/child.hpp"
#include "tests/support/signal_storm.hpp"

namespace {

// The route of each copy, seen by counting the calls a child program
// interposes (copy_file_range, sendfile, splice, read).
TEST(KernelCopy, RouteChoice) {
  if (ktl_test::under_sanitizer()) GTEST_SKIP() << "interposing libc calls conflicts with the sanitizer runtime";
  auto r = ktl_test::run_program("kernel_copy_count", {"normal"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // 1 MiB in one copy_file_range call, then the 0 that ends it.
  EXPECT_EQ(r.out,
            "empty file: 0 cfr 0 sendfile 0 splice 0 reads some\n"
            "file to file: 1048576 cfr 2 sendfile 0 splice 0 reads 0\n"
            "file to pipe: 1000 cfr 0 sendfile 0 splice 0 reads some\n"
            "pipe to file: 1000 cfr 0 sendfile 0 splice 2 reads 0\n"
            "bufreader with 10 buffered: 994 cfr 2 sendfile 0 splice 0 reads 0\n"
            "take 100: 100 cfr 1 sendfile 0 splice 0 reads 0\n"
            "take limit after: 0\n"
            "fs::copy: 1048576 cfr 2 sendfile 0 splice 0 reads 0\n"
            "fs::copy empty: 0 cfr 0 sendfile 0 splice 0 reads some\n"
            "contents: 1 1 1 1 1\n"
            "probe state 2 sendfile 1 splice 1\n");
}

// A sandbox that refuses copy_file_range: the first copy tries it and
// probes once (two calls), every later copy goes straight to sendfile.
TEST(KernelCopy, CopyFileRangeRefused) {
  if (ktl_test::under_sanitizer()) GTEST_SKIP() << "interposing libc calls conflicts with the sanitizer runtime";
  for (std::string mode : {"enosys", "eperm"}) {
    auto r = ktl_test::run_program("kernel_copy_count", {mode});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "first: 1000 cfr 2 sendfile 2 splice 0 reads 0\n"
              "second: 1000 cfr 0 sendfile 2 splice 0 reads 0\n"
              "fs::copy: 1048576 cfr 0 sendfile 2 splice 0 reads 0\n"
              "probe state 1 sendfile 1 splice 1\n")
        << mode;
  }
}

// Every other copy_file_range, sendfile and splice call fails with EINTR,
// also after bytes were copied: each loop goes on and counts every byte.
TEST(KernelCopy, InterruptedCallsAreRetried) {
  if (ktl_test::under_sanitizer()) GTEST_SKIP() << "interposing libc calls conflicts with the sanitizer runtime";
  auto r = ktl_test::run_program("kernel_copy_count", {"eintr"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "file to file: 1048576 cfr 34 sendfile 0 splice 0 reads 0\n"
            "pipe to file: 1000 cfr 0 sendfile 0 splice 4 reads 0\n"
            "fs::copy: 1048576 cfr 34 sendfile 0 splice 0 reads 0\n"
            "fs::copy by sendfile: 1048576 cfr 1 sendfile 34 splice 0 reads 0\n"
            "contents: 1 1 1 1\n"
            "probe state 2 sendfile 1 splice 1\n");
}

// The same under real signals: a handler without SA_RESTART fires every
// 100 us while files and pipes are copied; no copy fails or loses bytes.
TEST(KernelCopy, CopiesSurviveASignalStorm) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ktl_kcopy_XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  auto P = [&](const char* n) {
    std::string s = dir + "/" + n;
    return ktl::PathBuf::from(ktl::Path::from_sv(s));
  };
  constexpr ktl::usize BIG = 8 << 20;
  ktl::Vec<ktl::u8> data;
  for (ktl::usize i = 0; i < BIG; ++i) data.push(static_cast<ktl::u8>(i * 7 + i / 4096));
  ASSERT_TRUE(ktl::fs::write(P("big"), data.as_slice()).is_ok());
  unsigned long before = ktl_test::SignalStorm::count();
  ::signal(SIGPIPE, SIG_IGN);  // the feeder then sees EPIPE instead
  {
    ktl_test::SignalStorm storm;
    for (int round = 0; round < 8; ++round) {
      ktl::io::Result<ktl::u64> f = ktl::fs::copy(P("big"), P("copy"));
      ASSERT_TRUE(f.is_ok()) << round;
      ASSERT_EQ(f.unwrap(), BIG) << round;

      // A pipe fed slowly by another thread: splice waits, and is interrupted.
      auto pipe = ktl::io::pipe().unwrap();
      std::thread feeder([w = std::move(pipe.second), &data]() mutable {
        for (ktl::usize off = 0; off < BIG; off += 1 << 20) {
          ASSERT_TRUE(w.write_all(data.as_slice().slice(off, off + (1 << 20))).is_ok());
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      ktl::fs::File out = ktl::fs::File::create(P("from_pipe")).unwrap();
      ktl::io::Result<ktl::u64> c = ktl::io::copy(pipe.first, out);
      { auto r = std::move(pipe.first); }  // a copy that stopped early must not leave the feeder blocked
      feeder.join();
      ASSERT_TRUE(c.is_ok()) << round;
      ASSERT_EQ(c.unwrap(), BIG) << round;
    }
  }
  EXPECT_GT(ktl_test::SignalStorm::count(), before);
  EXPECT_TRUE(ktl::fs::read(P("copy")).unwrap() == data);
  EXPECT_TRUE(ktl::fs::read(P("from_pipe")).unwrap() == data);
  std::filesystem::remove_all(dir);
}

}  // namespace
