// Standard output's buffering modes, observed from a child process: raw
// writes to descriptor 1 ("X") show which printed bytes were still buffered.
#include <gtest/gtest.h>

#include "tests/support/child.hpp"

namespace {

struct Case {
  const char* mode;
  const char* in;
  int status;
  const char* out;
};

TEST(StdoutBuffering, FlushRules) {
  const Case cases[] = {
      // Line buffering (the default) writes each completed line at once.
      {"line", "", 0, "a\nX\n"},
      // Block buffering holds lines and the partial one until exit.
      {"block", "", 0, "X\na\nb"},
      // Switching back to line buffering writes what was held first.
      {"switch", "", 0, "X\na\nY\nb\nZ\n"},
      // Reading standard input writes the prompt out first.
      {"stdin", "ann\n", 0, "name? X\nhello ann\n"},
      // A panic writes held output before its hook runs; the exit flushes.
      {"panic", "", 101, "before\nhook\n"},
      {"thread_panic", "", 0, "before\nhook\njoined\nafter\n"},
      {"exit", "", 3, "partial"},
      // After the exit clean-up, output stays unbuffered.
      {"after_cleanup", "", 0, "z\nX\n"},
  };
  for (const Case& c : cases) {
    auto r = ktl_test::run_program("stdout_buffering", {c.mode}, {}, c.in);
    EXPECT_EQ(r.exit_code, c.status) << c.mode << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.mode;
  }
}

TEST(StdoutBuffering, BlockWritesTheSameBytesAsLine) {
  auto line = ktl_test::run_program("stdout_buffering", {"many_line"});
  auto block = ktl_test::run_program("stdout_buffering", {"many_block"});
  ASSERT_EQ(line.exit_code, 0) << line.err;
  ASSERT_EQ(block.exit_code, 0) << block.err;
  EXPECT_GT(line.out.size(), 100000u);
  EXPECT_EQ(block.out, line.out);
}

}  // namespace
