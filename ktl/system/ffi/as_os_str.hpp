// The OS-string view of the many string-like arguments the process and
// environment calls take: OsStr, OsString, Path, PathBuf, str, String,
// string literals and anything convertible to std::string_view.
//
//   ktl::ffi::OsStr k = ktl::ffi::as_os_str("HOME");
#pragma once
#include <string_view>
#include <type_traits>

#include "ktl/system/ffi/os_str.hpp"

namespace ktl::ffi {

// Views a string, path or OS string argument as an OsStr (no copy).
template <class S>
OsStr as_os_str(const S& s) {
  if constexpr (requires { s.as_os_str(); }) {
    return s.as_os_str();
  } else if constexpr (std::is_convertible_v<const S&, OsStr>) {
    return OsStr(s);
  } else if constexpr (std::is_array_v<S>) {
    // A string literal: its bytes without the terminator.
    return OsStr::from_bytes(Slice<const u8>(reinterpret_cast<const u8*>(s), sizeof(S) - 1));
  } else {
    std::string_view v(s);
    return OsStr::from_bytes(Slice<const u8>(reinterpret_cast<const u8*>(v.data()), v.size()));
  }
}

}  // namespace ktl::ffi
