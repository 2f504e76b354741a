// The system calls behind metadata, directory listing and recursive
// removal, counted by a child program that interposes them.
#include <gtest/gtest.h>

#include "tests/support/child.hpp"

namespace {

TEST(FsCalls, StatxAndDirectoryRoutes) {
  if (ktl_test::under_sanitizer()) GTEST_SKIP() << "interposing libc calls conflicts with the sanitizer runtime";
  auto r = ktl_test::run_program("fs_count", {"normal"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "metadata first: statx 1 stat 0 fstatat 0 open 0 openat 0 unlinkat 0\n"
            "metadata again: statx 1 stat 0 fstatat 0 open 0 openat 0 unlinkat 0\n"
            "nul path: statx 0 stat 0 fstatat 0 open 0 openat 0 unlinkat 0\n"
            "file_type known: statx 0 stat 0 fstatat 0 open 0 openat 0 unlinkat 0\n"
            "file_type unknown: statx 1 stat 0 fstatat 0 open 0 openat 0 unlinkat 0\n"
            // t, t/a, t/a/b opened; the link up, b, x, a and t unlinked.
            "remove_dir_all: ok openat 3 unlinkat 5 missing-flags 0\n"
            // Unknown types try the directory open first (x), then unlink.
            "remove_dir_all unknown types: ok openat 3 unlinkat 3\n"
            "outside intact: 1\n"
            // A directory swapped for a link to the outside right before its
            // open: the link is unlinked, the moved directory and the outside
            // are untouched.
            "swap inside: ok tree gone 1 keep 1 moved 1\n"
            // The same at the top: an error, nothing followed.
            "swap top: ENOTDIR keep 1 link 1\n"
            "open without O_CLOEXEC: 0\n");
}

// Without statx: the first query probes once and falls back; later ones go
// straight to stat64, whose records have no birth time.
TEST(FsCalls, StatxUnavailable) {
  if (ktl_test::under_sanitizer()) GTEST_SKIP() << "interposing libc calls conflicts with the sanitizer runtime";
  auto r = ktl_test::run_program("fs_count", {"nostatx"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "metadata first: statx 2 stat 1 fstatat 0 open 0 openat 0 unlinkat 0\n"
            "created: creation time is not available on this platform currently\n"
            "metadata again: statx 0 stat 1 fstatat 0 open 0 openat 0 unlinkat 0\n"
            "created: creation time is not available on this platform currently\n"
            "open without O_CLOEXEC: 0\n");
}

}  // namespace
