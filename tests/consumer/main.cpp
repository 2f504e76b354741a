// Uses ktl through its public header only, with pedantic warnings as errors.
// With KTL_CONSUMER_PANIC set it panics instead, so that the backtrace of an
// installed library can be checked.
#include "ktl/ktl.hpp"

static ktl::Result<int, ktl::String> half(int x) {
  if (x % 2 != 0) return ktl::Err(ktl::format("{} is odd", x));
  return ktl::Ok(x / 2);
}

static ktl::Result<void, ktl::String> run() {
  if (ktl::env::var_os("KTL_CONSUMER_PANIC").is_some()) (void)half(3).unwrap();
  ktl::Vec<int> v;
  for (int i = 1; i <= 3; ++i) v.push(i * i);
  ktl::i128 big = ktl::i128{1} << 100;
  int q = KTL_TRY(half(8));
  ktl::println("consumer: {:?} {} {} {}", v, ktl::format("{:>5}", "ok"), q, big);
  return ktl::Ok();
}
KTL_MAIN(run)
