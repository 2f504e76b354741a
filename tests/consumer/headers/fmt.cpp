// Each file here includes one area header alone, uses it, and links
// against libktl.so: the header is self-contained and what its inline code
// calls is exported.
#include "ktl/fmt.hpp"

int main() {
  ktl::String s = ktl::format("{:>6}|{:<6}|{:#x}|{:?}|{:.2}", 42, "ab", 255, ktl::str("a\tb"), 1.5);
  if (ktl::str(s) != ktl::str("    42|ab    |0xff|\"a\\tb\"|1.50")) return 1;
  ktl::println("fmt: {}", s.len());
  return 0;
}
