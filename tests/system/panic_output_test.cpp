// The default hook's output, byte for byte, from tests/programs/panic_output.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "tests/support/child.hpp"

namespace {

// Expected once per process at most: the first panic in the child ends with it, and a second one
// must come without it.
const std::string NOTE =
    "note: run with `TOVA_BACKTRACE=1` environment variable to display a backtrace\n";

// The program prints its thread ids on stdout, one a line.
std::string line(const std::string& out, int n) {
  // Each find + 1 steps just past a newline, so n = 1 on "12\n34\n" starts at 3 and gives "34".
  // The output must have more than n lines, since npos + 1 wraps to 0.
  size_t pos = 0;
  for (int i = 0; i < n; ++i) pos = out.find('\n', pos) + 1;
  return out.substr(pos, out.find('\n', pos) - pos);
}

std::string header(const std::string& name, const std::string& tid, const std::string& loc) {
  return "\nthread '" + name + "' (" + tid + ") panicked at " + loc + ":\n";
}

// The child has to exit with 0 even in modes that panic. A wrong code is only recorded, so the
// caller's own comparisons still run and show more.
ktl_test::ChildResult run(const std::string& mode, const std::vector<std::string>& env = {}) {
  unsetenv("TOVA_BACKTRACE");  // the inherited value would win over `env`
  ktl_test::ChildResult r = ktl_test::run_program("panic_output", {mode}, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r;
}

TEST(PanicOutput, FirstPanicHasTheNoteLineTheSecondNot) {
  auto r = run("two");
  std::string tid = line(r.out, 0);
  // Comparing the whole of stderr also catches stray output and a repeated note. Both headers
  // carry the same id because both panics are on the main thread.
  EXPECT_EQ(r.err, header("main", tid, "src/main.tv:2:5") + "boom\n" + NOTE +
                       header("main", tid, "lib.tv:10:1") + "value 7 of \"x\"\n");
}

TEST(PanicOutput, NonTextPayloadPrintsBoxDynAny) {
  auto r = run("any");
  std::string tid = line(r.out, 0);
  EXPECT_EQ(r.err, header("main", tid, "src/main.tv:2:5") + "Box<dyn Any>\n" + NOTE +
                       header("main", tid, "src/main.tv:2:5") + "static text\n");
}

TEST(PanicOutput, MessageLongerThanTheStackBufferIsWrittenWhole) {
  auto r = run("long");
  std::string text;
  // The cycling alphabet makes pieces written in the wrong order visible, which one repeated
  // letter would not.
  for (int i = 0; i < 700; ++i) text += static_cast<char>('a' + i % 26);
  EXPECT_EQ(r.err, header("main", line(r.out, 0), "src/main.tv:2:5") + text + "\n" + NOTE);
}

TEST(PanicOutput, OtherThreadsAreUnnamedWithTheirKernelId) {
  auto r = run("thread");
  std::string main_tid = line(r.out, 0), tid = line(r.out, 1);
  // If both ids were equal, the header check below could not tell whose id was printed.
  EXPECT_NE(main_tid, tid);
  EXPECT_EQ(r.err, header("<unnamed>", tid, "src/main.tv:2:5") + "in thread\n" + NOTE);
}

TEST(PanicOutput, ResumeUnwindPrintsNothing) {
  auto r = run("resume");
  EXPECT_EQ(line(r.out, 1), "resumed");
  // Only the ordinary panic, "once", may leave text on stderr; the resumed one adds nothing.
  EXPECT_EQ(r.err, header("main", line(r.out, 0), "src/main.tv:2:5") + "once\n" + NOTE);
}

TEST(PanicOutput, OutputCaptureTakesTheMessageInsteadOfStderr) {
  auto r = run("capture");
  std::string tid = line(r.out, 0);
  EXPECT_EQ(r.out, tid + "\n" + header("main", tid, "src/main.tv:2:5") + "captured\n" + NOTE);
  EXPECT_EQ(r.err, "");
}

TEST(PanicOutput, BacktraceStyleFromTheEnvironment) {
  // Only unset and "0" turn the backtrace off. "full" must match in case, and other values, even
  // empty or not UTF-8, mean short.
  struct Case {
    const char* env;  // null: unset
    const char* style;
  } cases[] = {{nullptr, "off"},  {"TOVA_BACKTRACE=0", "off"},    {"TOVA_BACKTRACE=", "short"},
               {"TOVA_BACKTRACE=1", "short"}, {"TOVA_BACKTRACE=full", "full"},
               {"TOVA_BACKTRACE=FULL", "short"}, {"TOVA_BACKTRACE=\xff", "short"}};
  for (const Case& c : cases) {
    std::vector<std::string> env;
    // The null case passes an unrelated name, so TOVA_BACKTRACE itself stays unset in the child.
    if (c.env != nullptr) env.push_back(c.env);
    else env.push_back("TOVA_BACKTRACE_UNSET=1");
    // run_program adds to the inherited environment, whose own value would
    // come first.
    unsetenv("TOVA_BACKTRACE");
    auto r = ktl_test::run_program("panic_output", {"style"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(line(r.out, 1), c.style) << (c.env ? c.env : "unset");
    // Off prints the hint; Short and Full print a backtrace after the message
    // (its layout is backtrace_test's business).
    std::string expected = header("main", line(r.out, 0), "src/main.tv:2:5") + "styled\n";
    if (std::string(c.style) == "off") {
      EXPECT_EQ(r.err, expected + NOTE) << (c.env ? c.env : "unset");
    } else {
      // 17 is the length of "stack backtrace:\n"; the frames after it are left out of the
      // comparison.
      EXPECT_EQ(r.err.substr(0, expected.size() + 17), expected + "stack backtrace:\n")
          << (c.env ? c.env : "unset");
    }
  }
}

}  // namespace

// Inline code reads the global panic count, and a program linked against
// libktl.so may hold the one copy of it: the library must update that copy.
TEST(PanicCount, InlineCodeInAProgramSeesThePanic) {
  auto r = ktl_test::run_program("preemptible", {"panic_count"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "panicking during unwind: yes\ncaught: yes; panicking after: no\n");
}
