// Death tests of panics: KTL_EXPECT_PANIC(statement, regex).
//
//   KTL_EXPECT_PANIC((void)none.unwrap(), "called `Option::unwrap\\(\\)` on a `None` value");
//
// Panics unwind, and GoogleTest runs a death test's statement inside its own
// catch (...), which would take the panic for a C++ exception. The statement
// runs under catch_unwind instead, and a panic ends the process with abort,
// after the panic hook has printed the message the regex is matched against.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>

#include "ktl/system/panic.hpp"

namespace ktl_test {

template <class F>
void abort_on_panic(F&& f) {
  auto r = ktl::catch_unwind(f);
  if (r.is_err()) std::abort();
}

}  // namespace ktl_test

#define KTL_EXPECT_PANIC(statement, regex) \
  EXPECT_DEATH(::ktl_test::abort_on_panic([&] { statement; }), regex)
#define KTL_ASSERT_PANIC(statement, regex) \
  ASSERT_DEATH(::ktl_test::abort_on_panic([&] { statement; }), regex)
