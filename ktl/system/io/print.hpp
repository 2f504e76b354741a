// Printing to standard output and standard error with compile-time checked
// format strings.
//
//   ktl::println("{} + {} = {}", 1, 2, 3);
//   ktl::eprint("warning: {:?}\n", err);
#pragma once
#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/system/io/stdio.hpp"

namespace ktl {

// Inlined, so that the format string folds away at each call site.
template <class... Args>
[[gnu::always_inline]] inline void print(const fmt::FormatString<std::type_identity_t<Args>...>& fs, const Args&... args) {
  fmt::ArgStorage<Args...> st;
  io::_print(fs.bind(st, args...), fs.location());
}
template <class... Args>
[[gnu::always_inline]] inline void println(const fmt::FormatString<std::type_identity_t<Args>...>& fs, const Args&... args) {
  fmt::ArgStorage<Args...> st;
  io::_print_line(fs.bind(st, args...), fs.location());
}
template <class... Args>
[[gnu::always_inline]] inline void eprint(const fmt::FormatString<std::type_identity_t<Args>...>& fs, const Args&... args) {
  fmt::ArgStorage<Args...> st;
  io::_eprint(fs.bind(st, args...), fs.location());
}
template <class... Args>
[[gnu::always_inline]] inline void eprintln(const fmt::FormatString<std::type_identity_t<Args>...>& fs, const Args&... args) {
  fmt::ArgStorage<Args...> st;
  io::_eprint_line(fs.bind(st, args...), fs.location());
}

}  // namespace ktl
