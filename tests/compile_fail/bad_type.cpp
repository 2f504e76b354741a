// Must not compile: "{:q}" is not a formatting type.
#include "ktl/ktl.hpp"

int main() {
  ktl::String s = ktl::format("{:q}", 1);
  return static_cast<int>(s.len());
}
