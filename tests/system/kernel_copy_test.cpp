#include "ktl/system/internal/pal/unix/kernel_copy.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/child.hpp"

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

}  // namespace
