// Must not compile: the reference would outlive the temporary set.
// Expect: first.*view_into_a_temporary_would_dangle
#include "ktl/ktl.hpp"

static ktl::BTreeSet<int> numbers() { return ktl::BTreeSet<int>{3, 1, 2}; }

int main() {
  ktl::Option<const int&> lowest = numbers().first();
  return *lowest;
}
