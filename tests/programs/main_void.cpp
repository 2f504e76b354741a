// KTL_MAIN with a void main routine.
#include "ktl/ktl.hpp"

static void run() { ktl::print("no status"); }
KTL_MAIN(run)
