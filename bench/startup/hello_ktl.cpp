// The start-up benchmark's ktl side: a whole hello-world under KTL_MAIN.
#include "ktl/ktl.hpp"

static int run() {
  ktl::println("hello");
  return 0;
}
KTL_MAIN(run)
