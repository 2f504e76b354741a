// Must not compile: the format string uses two arguments, one is given.
// Expect: format_string_uses_an_argument_that_is_not_given.*2.*1
#include "ktl/ktl.hpp"

int main() {
  ktl::String s = ktl::format("{} {}", 1);
  return static_cast<int>(s.len());
}
