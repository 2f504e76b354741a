// Must not compile: the placeholder never closes.
// Expect: unterminated_placeholder_in_format_string
#include "ktl/ktl.hpp"

int main() {
  ktl::String s = ktl::format("value {:>4", 1);
  return static_cast<int>(s.len());
}
