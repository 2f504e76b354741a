// Panics raised inside the library's public inline code report the caller's
// location: each public entry point panics in a child program
// (tests/programs/panic_locations.cpp), whose hook checks that the location
// is that program's own call site.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "ktl/panic.hpp"
#include "tests/support/child.hpp"

namespace {

struct Case {
  const char* name;
  std::string err;      // everything the hook and the runtime wrote
  int status = 101;     // exit status, or -1 for SIGABRT
  bool bad_arg = false;  // passes an argument that is not UTF-8
};

const std::string AT = "panicked at the call site: ";
const std::string UNWRAP_ERR = "called `Result::unwrap()` on an `Err` value: ";
const std::string NO_UNWIND = "panicked in ktl/system/unwind/terminate.cpp, not at the call site: "
                              "panic in a function that cannot unwind\n"
                              "thread caused non-unwinding panic. aborting.\n";
const std::string RELEASED = AT +
                             "use of ktl::thread::current() is not possible after the thread's local data has "
                             "been destroyed\n"
                             "fatal runtime error: failed to initiate panic, error 5, aborting\n";
const std::string FMT_ERROR =
    AT + "a formatting trait implementation returned an error when the underlying stream did not: Error\n";

TEST(PanicLocation, EveryEntryPointReportsItsCaller) {
  const Case cases[] = {
      {"option-unwrap", AT + "called `Option::unwrap()` on a `None` value\n"},
      {"option-expect", AT + "wanted\n"},
      {"result-unwrap", AT + UNWRAP_ERR + "7\n"},
      {"result-unwrap-err", AT + "called `Result::unwrap_err()` on an `Ok` value: 7\n"},
      {"slice-index", AT + "index out of bounds: the len is 3 but the index is 5\n"},
      {"slice-range", AT + "slice index starts at 2 but ends at 1\n"},
      {"vec-index", AT + "index out of bounds: the len is 1 but the index is 3\n"},
      {"vec-remove", AT + "removal index (is 0) should be < len (is 0)\n"},
      {"str-slice", AT + "byte index 2 is not a char boundary; it is inside '\xc3\xa9' (bytes 1..3) of `h\xc3\xa9`\n"},
      {"string-truncate",
       AT + "byte index 2 is not a char boundary; it is inside '\xc3\xa9' (bytes 1..3) of `h\xc3\xa9`\n"},
      {"refcell", AT + "RefCell already borrowed\n"},
      {"btree-range", AT + "range start is greater than range end in BTreeMap\n"},
      {"btree-range-mut", AT + "range start and end are equal and excluded in BTreeMap\n"},
      {"duration-new", AT + "overflow in Duration::new\n"},
      {"strict-add", AT + "attempt to add with overflow\n"},
      {"tls-after-destruction",
       AT + "cannot access a Thread Local Storage value during or after destruction: AccessError\n" + NO_UNWIND, -1},
      {"tls-borrow-mut", AT + "RefCell already borrowed\n"},
      {"park-after-release", RELEASED, -1},
      {"park-timeout-after-release", RELEASED, -1},
      {"current-after-release", RELEASED, -1},
      {"vars-loop", AT + UNWRAP_ERR + "\"\\xFF\"\n"},
      {"args-loop", AT + UNWRAP_ERR + "\"x\\xFF\"\n", 101, true},
      {"args-next", AT + UNWRAP_ERR + "\"x\\xFF\"\n", 101, true},
      {"set-var", AT + "failed to set environment variable `\"A=B\"` to `\"x\"`: Invalid argument (os error 22)\n"},
      {"remove-var", AT + "failed to remove environment variable `\"\"`: Invalid argument (os error 22)\n"},
      {"println-full", AT + "failed printing to stdout: No space left on device (os error 28)\n"},
      {"print-full", AT + "failed printing to stdout: No space left on device (os error 28)\n"},
      {"eprintln-full", AT + "failed printing to stderr: No space left on device (os error 28)\n"},
      {"eprint-full", AT + "failed printing to stderr: No space left on device (os error 28)\n"},
      {"format-failing", FMT_ERROR},
      {"format-failing-two", FMT_ERROR},
      {"format-width-arg", AT + "Formatting argument out of range\n"},
      {"instant-add", AT + "overflow when adding duration to instant\n"},
      {"to-string-failing", FMT_ERROR},
      {"try-lock-error", AT + "called `Option::unwrap()` on a `None` value\n"},
      {"thread-name-nul", AT + "thread name may not contain interior null bytes: NulError(1, [97, 0, 98])\n"},
      {"scope", AT + "inner\n" + AT + "a scoped thread panicked\n"},
      {"panic", AT + "boom 1\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{c.name};
    if (c.bad_arg) args.push_back("x\xff");
    ktl_test::ChildResult r = ktl_test::run_program("panic_locations", args);
    EXPECT_EQ(r.err, c.err) << c.name;
    if (c.status == -1) {
      EXPECT_EQ(r.signal, SIGABRT) << c.name;
    } else {
      EXPECT_EQ(r.exit_code, c.status) << c.name;
    }
  }
}

// A location keeps its line and column at every size, on both sides of the
// compact form's limits.
TEST(PanicLocation, LineAndColumnSurviveEveryMagnitude) {
  const ktl::u32 cases[][2] = {
      {0, 0},           {1, 1},           {(1u << 20) - 1, (1u << 12) - 1},
      {1u << 20, 1},    {1, 1u << 12},    {(1u << 20) - 1, 1u << 12},
      {0xFFFFFFFFu, 7}, {7, 0x7FFFFFFFu}, {0xFFFFFFFFu, 0x7FFFFFFFu},
  };
  for (const auto& c : cases) {
    ktl::Location loc("f.cpp", c[0], c[1]);
    EXPECT_EQ(loc.line(), c[0]) << c[0] << ":" << c[1];
    EXPECT_EQ(loc.column(), c[1]) << c[0] << ":" << c[1];
  }
  constexpr ktl::Location here = ktl::Location::caller();
  static_assert(here.line() == __LINE__ - 1);
}

}  // namespace
