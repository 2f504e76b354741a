// Must not compile: text has no LowerHex (the interface named is the one
// the placeholder asks for).
// Expect: format_argument_does_not_implement.*1.*str.*LowerHex
#include "ktl/ktl.hpp"

int main() {
  ktl::str t = "abc";
  ktl::String s = ktl::format("{:x}", t);
  return static_cast<int>(s.len());
}
