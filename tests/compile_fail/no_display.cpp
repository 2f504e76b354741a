// Must not compile: the second argument has no Display.
// Expect: format_argument_does_not_implement.*2.*Point.*Display
#include "ktl/ktl.hpp"

struct Point {
  int x, y;
};

int main() {
  ktl::String s = ktl::format("{} {}", 1, Point{1, 2});
  return static_cast<int>(s.len());
}
