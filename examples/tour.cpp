// A short tour of ktl: formatting, strings, vectors and results.
#include "ktl/ktl.hpp"

#include <unistd.h>

namespace {
struct Point {
  int x, y;
};
}  // namespace

template <>
struct ktl::fmt::Debug<Point> {
  static ktl::fmt::Result fmt(const Point& p, ktl::fmt::Formatter& f) {
    return f.debug_struct_field2_finish("Point", "x", p.x, "y", p.y);
  }
};

static void say(const ktl::String& s) {
  ssize_t n = ::write(1, s.as_ptr(), s.len());
  (void)n;
}

int main() {
  say(ktl::format("Hello from ktl! {} + {} = {}\n", 2, 3, 2 + 3));
  say(ktl::format("widths: [{:>8}] [{:<8}] [{:^8}] [{:08.3e}]\n", "right", "left", "mid", 1234567));
  say(ktl::format("radix: {:#x} {:#o} {:#b} {:+}\n", 255, 8, 5, 42));
  Point p{1, -2};
  say(ktl::format("debug: {:?}\npretty: {:#?}\n", p, p));
  ktl::Vec<int> v{1, 2, 3};
  v.push(4);
  say(ktl::format("vec: {:?} (len {}, capacity {})\n", v, v.len(), v.capacity()));
  ktl::Option<int> missing = ktl::None;
  say(ktl::format("option: {:?} or {}\n", missing, missing.unwrap_or(7)));
  return 0;
}
