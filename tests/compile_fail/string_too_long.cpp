// Must not compile: a format string longer than 65535 bytes.
// Expect: a format string is at most 65535 bytes long
#include "ktl/ktl.hpp"

#define S16 "................"
#define S256 S16 S16 S16 S16 S16 S16 S16 S16 S16 S16 S16 S16 S16 S16 S16 S16
#define S4K S256 S256 S256 S256 S256 S256 S256 S256 S256 S256 S256 S256 S256 S256 S256 S256
#define S64K S4K S4K S4K S4K S4K S4K S4K S4K S4K S4K S4K S4K S4K S4K S4K S4K

int main() {
  ktl::String s = ktl::format(S64K);
  return static_cast<int>(s.len());
}
