// Must not compile: the words would point into the String that the
// temporary Option gave up, freed before the loop body runs.
// Expect: split_whitespace.*view_into_a_temporary_would_dangle
#include "ktl/ktl.hpp"

int main() {
  ktl::Option<ktl::String> text = ktl::Some(ktl::String::from("a b"));
  int n = 0;
  for (ktl::str w : std::move(text).unwrap().split_whitespace()) n += static_cast<int>(w.len());
  return n;
}
