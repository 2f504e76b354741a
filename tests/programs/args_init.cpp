// A plain main that never enters lang_start_internal: the arguments are
// still known, captured when the library was loaded.
#include <cstdio>

#include "ktl/ktl.hpp"

int main() {
  const char* const* argv = ktl::rt::argv();
  std::printf("%ld %s\n", static_cast<long>(ktl::rt::argc()), argv != nullptr ? argv[1] : "(none)");
  return 0;
}
