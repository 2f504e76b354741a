// The OS-string view of the many string-like arguments the process and
// environment calls take: OsStr, OsString, Path, PathBuf, str, String,
// string literals, character buffers, C strings and anything convertible to
// std::string_view (the rules of ktl/foundation/str/c_chars.hpp).
//
//   ktl::ffi::OsStr k = ktl::ffi::as_os_str("HOME");
#pragma once
#include <string_view>
#include <type_traits>

#include "ktl/system/ffi/os_str.hpp"

namespace ktl::ffi {

// Views a string, path or OS string argument as an OsStr (no copy). Taken
// by forwarding reference so that a character buffer (char[N]) stays
// mutable and is read up to its first NUL, unlike a literal (const char[N]).
template <class S>
OsStr as_os_str(S&& s KTL_LIFETIME_BOUND) {
  using T = std::remove_reference_t<S>;
  if constexpr (requires { s.as_os_str(); }) {
    return s.as_os_str();
  } else if constexpr (std::is_array_v<T> && std::is_const_v<std::remove_extent_t<T>>) {
    return OsStr::from_literal(s);
  } else if constexpr (std::is_convertible_v<S&&, OsStr>) {
    return OsStr(std::forward<S>(s));
  } else {
    return OsStr::from_sv(std::string_view(s));
  }
}

}  // namespace ktl::ffi
