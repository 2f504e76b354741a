// Must not compile: "{:q}" is not a formatting type.
// Expect: unknown_format_type_in_format_string
#include "ktl/ktl.hpp"

int main() {
  ktl::String s = ktl::format("{:q}", 1);
  return static_cast<int>(s.len());
}
