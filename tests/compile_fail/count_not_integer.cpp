// Must not compile: the width comes from argument 2, which is not an integer.
// Expect: format_count_argument_is_not_an_integer.*2.*double
#include "ktl/ktl.hpp"

int main() {
  ktl::String s = ktl::format("{:1$}", 1, 2.5);
  return static_cast<int>(s.len());
}
