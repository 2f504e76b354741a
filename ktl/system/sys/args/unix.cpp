/*
 * Copies the runtime's stored argument vector into owned strings, so callers never hold pointers
 * into argv.
 */
#include "ktl/system/sys/args/unix.hpp"

#include <cstring>

#include "ktl/system/rt/rt.hpp"

namespace ktl::sys::args::unix {

Vec<ffi::OsString> args() {
  const char* const* argv = rt::argv();
  isize argc = rt::argc();
  Vec<ffi::OsString> out;
  if (argv == nullptr || argc <= 0) return out;
  out.reserve(static_cast<usize>(argc));
  for (isize i = 0; i < argc; ++i) {
    const char* a = argv[i];
    // A null entry ends the copy even when argc promises more.
    if (a == nullptr) break;
    out.push(ffi::OsString::from(
        ffi::OsStr::from_bytes(Slice<const u8>(reinterpret_cast<const u8*>(a), std::strlen(a)))));
  }
  return out;
}

}  // namespace ktl::sys::args::unix
