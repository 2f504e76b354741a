// Must not compile: position 40 where one argument is given.
// Expect: format_string_uses_an_argument_far_beyond_the_given.*1
#include "ktl/ktl.hpp"

int main() {
  ktl::String s = ktl::format("{} {40}", 1);
  return static_cast<int>(s.len());
}
