// Test bodies in which a panic fails the test instead of ending the binary.
//
// GoogleTest (like any framework that catches C++ exceptions) runs a test
// body inside `catch (...)`; a panic caught there cannot be swallowed, so the
// process aborts, the report is lost and later tests never run. This opt-in
// header runs the body under catch_unwind instead: a panic becomes a fatal
// failure of that test carrying the panic message, and the next test runs.
//
//   #include <gtest/gtest.h>
//   #include "ktl/testing.hpp"
//
//   KTL_TEST(Parser, ReadsNumbers) {          // TEST, with panics as failures
//     EXPECT_EQ(parse("12").unwrap(), 12);   // an Err here fails this test only
//   }
//
//   TEST_F(Fixture, Works) {                  // any body, fixtures included
//     KTL_PANICS_FAIL {
//       use(member_.unwrap());
//     };
//   }
//
// Without GoogleTest, ktl::testing::run_catching_panics(f) returns the panic
// message, if any, for the framework to report. A C++ exception thrown by the
// body (an assertion of a framework that throws, say) passes through
// unchanged; only panics are caught.
#pragma once
#include <exception>
#include <type_traits>
#include <utility>

#include "ktl/heap/string.hpp"
#include "ktl/system/panic.hpp"

namespace ktl::testing {

// Runs `f()`. A panic ends it and gives the panic's message (the payload's
// text, or "Box<dyn Any>" for a payload that is not text); the panic hook has
// already written the usual report to stderr. A C++ exception leaving `f` is
// rethrown after the panic boundary, so the framework sees it as before.
template <class F>
Option<String> run_catching_panics(F&& f) {
  std::exception_ptr cpp_exception;
  Result<void, BoxAny> r = catch_unwind([&] {
    try {
      f();
    } catch (...) {
      // A panic is a foreign exception to the C++ runtime: it has no
      // exception_ptr and must be rethrown to reach catch_unwind. (The C++
      // runtime's exception type query reads outside a foreign exception.)
      cpp_exception = std::current_exception();
      if (!cpp_exception) throw;
    }
  });
  if (cpp_exception) std::rethrow_exception(cpp_exception);
  if (r.is_ok()) return None;
  BoxAny payload = std::move(r).unwrap_err();
  return Some(String::from(payload_as_str(payload.as_ref())));
}

}  // namespace ktl::testing

#if defined(GTEST_FAIL_AT)
namespace ktl::testing::detail {
// `Runner(file, line) + [&] { body }` runs the body and turns a panic into a
// fatal GoogleTest failure at that place.
struct Runner {
  const char* file;
  int line;
  template <class F>
  void operator+(F&& body) const {
    Option<String> message = run_catching_panics(std::forward<F>(body));
    if (message.is_some()) {
      String text = std::move(message).unwrap();
      GTEST_FAIL_AT(file, line) << "the test panicked: " << std::string_view(text);
    }
  }
};
}  // namespace ktl::testing::detail

// The statement block after it runs with panics as test failures.
#define KTL_PANICS_FAIL ::ktl::testing::detail::Runner{__FILE__, __LINE__} + [&]()

// TEST(suite, name) whose body runs with panics as test failures.
#define KTL_TEST(suite, name)                                                            \
  static void ktl_test_body_##suite##_##name();                                          \
  TEST(suite, name) { KTL_PANICS_FAIL { ktl_test_body_##suite##_##name(); }; }           \
  static void ktl_test_body_##suite##_##name()
#endif
