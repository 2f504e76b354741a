// Must not compile: the format string names two arguments, one is given.
#include "ktl/ktl.hpp"

int main() {
  ktl::String s = ktl::format("{} {}", 1);
  return static_cast<int>(s.len());
}
