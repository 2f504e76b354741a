// Must not compile: into_string consumes the OsString.
// Expect: into_string.*consumes_its_object_call_it_on_std_move
#include "ktl/ktl.hpp"

int main() {
  ktl::ffi::OsString s = ktl::ffi::OsString::from(ktl::str("x"));
  return s.into_string().is_ok() ? 0 : 1;
}
