// Must not compile: an argument position followed by text.
// Expect: invalid_placeholder_in_format_string
#include "ktl/ktl.hpp"

int main() {
  ktl::String s = ktl::format("{0x}", 1);
  return static_cast<int>(s.len());
}
