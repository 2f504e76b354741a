// Must not compile: a lone '}' (a literal brace is written "}}").
// Expect: unmatched_closing_brace_in_format_string
#include "ktl/ktl.hpp"

int main() {
  ktl::String s = ktl::format("a} {}", 1);
  return static_cast<int>(s.len());
}
