// Must not compile: escaped braces count as placeholders, at most the number
// of arguments + 4 (here 4).
// Expect: too_many_placeholders_in_format_string_at_most.*4
#include "ktl/ktl.hpp"

int main() {
  ktl::String s = ktl::format("{{ }} {{ }} {{");
  return static_cast<int>(s.len());
}
