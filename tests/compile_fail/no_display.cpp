// Must not compile: the argument has no Display.
#include "ktl/ktl.hpp"

struct NoDisplay {};

int main() {
  ktl::String s = ktl::format("{}", NoDisplay{});
  return static_cast<int>(s.len());
}
