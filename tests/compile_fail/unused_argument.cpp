// Must not compile: the second argument is never used.
// Expect: format_argument_is_never_used.*2.*double
#include "ktl/ktl.hpp"

int main() {
  ktl::String s = ktl::format("{}", 1, 2.5);
  return static_cast<int>(s.len());
}
