// One public panicking operation per run (argv[1] names it), each called
// from a function of its own named case_<name>, so that a test can check
// where the short panic backtrace starts. Built twice: with the suite's
// optimisation and, as panic_short_trace_O0, without any.
#include <cstring>

#include "ktl/ktl.hpp"

volatile int sink = 0;

#define CASE(name, ...) \
  [[gnu::noinline]] void case_##name() { __VA_ARGS__; sink = sink + 1; }

CASE(panic_fmt, ktl::panic("boom {}", 1))
CASE(panic_literal, ktl::panic("boom"))
CASE(panicking_panic, ktl::panicking::panic("boom"))
CASE(panic_any, ktl::panic_any(42))
CASE(option_unwrap, ktl::Option<int> o = ktl::None; sink = o.unwrap())
CASE(option_expect, ktl::Option<int> o = ktl::None; sink = o.expect("wanted"))
CASE(result_unwrap, ktl::Result<int, int> r = ktl::Err(7); sink = r.unwrap())
CASE(result_expect, ktl::Result<int, int> r = ktl::Err(7); sink = r.expect("wanted"))
CASE(result_unwrap_err, ktl::Result<int, int> r = ktl::Ok(7); sink = r.unwrap_err())
CASE(result_expect_err, ktl::Result<int, int> r = ktl::Ok(7); sink = std::move(r).expect_err("wanted"))
CASE(vec_index, ktl::Vec<int> v; v.push(1); sink = v[sink + 3])
CASE(slice_index, static const int a[3] = {1, 2, 3}; sink = ktl::Slice<const int>(a, 3)[sink + 5])
CASE(slice_range, static const int a[3] = {1, 2, 3}; sink = ktl::Slice<const int>(a, 3).slice(2, sink + 1).len())
CASE(str_boundary, sink = static_cast<int>(ktl::str("h\xc3\xa9").slice(0, sink + 2).len()))
CASE(refcell, ktl::RefCell<int> c(1); auto b = c.borrow(); sink = *c.borrow_mut())
CASE(strict_add, sink = ktl::num::strict_add<ktl::u8>(200, static_cast<ktl::u8>(sink + 100)))
CASE(set_var, ktl::env::set_var("A=B", "x"))

struct Case {
  const char* name;
  void (*run)();
};
#define ENTRY(name) {#name, &case_##name}
const Case CASES[] = {
    ENTRY(panic_fmt),     ENTRY(panic_literal),     ENTRY(panicking_panic),   ENTRY(panic_any),
    ENTRY(option_unwrap), ENTRY(option_expect),     ENTRY(result_unwrap),     ENTRY(result_expect),
    ENTRY(result_unwrap_err), ENTRY(result_expect_err), ENTRY(vec_index),     ENTRY(slice_index),
    ENTRY(slice_range),   ENTRY(str_boundary),      ENTRY(refcell),           ENTRY(strict_add),
    ENTRY(set_var),
};

static int run() {
  if (ktl::rt::argc() < 2) return 2;
  const char* name = ktl::rt::argv()[1];
  for (const Case& c : CASES)
    if (std::strcmp(c.name, name) == 0) {
      c.run();
      return 0;
    }
  return 2;
}
KTL_MAIN(run)
