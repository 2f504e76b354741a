// Must not compile: the name would point into the temporary PathBuf.
// Expect: file_name.*view_into_a_temporary_would_dangle
#include "ktl/ktl.hpp"

int main() {
  ktl::Option<ktl::ffi::OsStr> name = ktl::Path("/etc").join("hosts").file_name();
  return static_cast<int>(name.is_some());
}
