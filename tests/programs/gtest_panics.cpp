// A GoogleTest binary whose tests panic: with ktl/testing.hpp each panic
// fails its own test and the next test still runs (testing_test checks the
// report). Without it the first panic would abort the whole binary.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ktl/ktl.hpp"
#include "ktl/testing.hpp"

static ktl::Result<int, ktl::String> parse(ktl::str s) {
  if (s == ktl::str("12")) return ktl::Ok(12);
  return ktl::Err(ktl::format("not a number: {}", s));
}

KTL_TEST(Panics, UnwrapOfErr) {
  EXPECT_EQ(parse("x").unwrap(), 0);  // panics
  ADD_FAILURE() << "not reached";
}

KTL_TEST(Panics, RunsAfterThePanic) { EXPECT_EQ(parse("12").unwrap(), 12); }

struct Fixture : ::testing::Test {
  ktl::Vec<int> items{1, 2, 3};
};

TEST_F(Fixture, IndexOutOfBounds) {
  KTL_PANICS_FAIL { EXPECT_EQ(items[7], 0); };
}

TEST_F(Fixture, StillRuns) {
  KTL_PANICS_FAIL { EXPECT_EQ(items[2], 3); };
}

// A C++ exception is not a panic: GoogleTest still catches and reports it.
KTL_TEST(Panics, CppExceptionPassesThrough) { throw std::runtime_error("plain C++ error"); }

KTL_TEST(Panics, LastOneRuns) { SUCCEED(); }
