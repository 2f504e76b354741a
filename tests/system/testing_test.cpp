// ktl/testing.hpp: a GoogleTest binary (tests/programs/gtest_panics.cpp) in
// which tests panic reports each panic as that test's failure, with the
// message, and runs the tests after it.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/child.hpp"

namespace {

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(Testing, PanicsFailTheirTestAndLaterTestsRun) {
  ktl_test::ChildResult r = ktl_test::run_program("gtest_panics", {"--gtest_color=no"});
  ASSERT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;  // some tests failed, none aborted
  struct Case {
    const char* test;
    bool passes;
    const char* message;  // in the failure report, when it fails
  };
  const Case cases[] = {
      {"Panics.UnwrapOfErr", false,
       "the test panicked: called `Result::unwrap()` on an `Err` value: \"not a number: x\""},
      {"Panics.RunsAfterThePanic", true, ""},
      {"Fixture.IndexOutOfBounds", false, "the test panicked: index out of bounds: the len is 3 but the index is 7"},
      {"Fixture.StillRuns", true, ""},
      {"Panics.CppExceptionPassesThrough", false, "plain C++ error"},
      {"Panics.LastOneRuns", true, ""},
  };
  for (const Case& c : cases) {
    std::string verdict = std::string(c.passes ? "[       OK ] " : "[  FAILED  ] ") + c.test;
    EXPECT_TRUE(has(r.out, verdict)) << c.test << "\n" << r.out;
    if (!c.passes) {
      EXPECT_TRUE(has(r.out, c.message)) << c.test << "\n" << r.out;
    }
  }
  EXPECT_FALSE(has(r.out, "not reached")) << r.out;
  EXPECT_TRUE(has(r.out, "[  PASSED  ] 3 tests.")) << r.out;
  // The panic hook's usual report still goes to stderr.
  EXPECT_TRUE(has(r.err, "panicked at")) << r.err;
  EXPECT_FALSE(has(r.err, "aborting")) << r.err;
}

}  // namespace
