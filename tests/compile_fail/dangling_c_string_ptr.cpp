// Must not compile: the pointer would outlive the temporary CString.
// Expect: as_ptr.*view_into_a_temporary_would_dangle
#include "ktl/ktl.hpp"

int main() {
  const char* p = ktl::ffi::CString::create(ktl::str("abc")).unwrap().as_ptr();
  return p[0];
}
