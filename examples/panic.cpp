// A program that ends in an uncaught panic: the standard message on standard
// error, then exit status 101.
#include "ktl/ktl.hpp"

static int run() {
  ktl::println("about to unwrap a missing value");
  ktl::Option<int> missing = ktl::None;
  return missing.unwrap();
}

KTL_MAIN(run)
