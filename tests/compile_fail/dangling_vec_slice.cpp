// Must not compile: the slice would outlive the temporary Vec.
// Expect: as_slice.*view_into_a_temporary_would_dangle
#include "ktl/ktl.hpp"

static ktl::Vec<int> numbers() { return ktl::Vec<int>{1, 2, 3}; }

int main() {
  ktl::Slice<const int> s = numbers().as_slice();
  return static_cast<int>(s.len());
}
