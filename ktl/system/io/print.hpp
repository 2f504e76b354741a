// Printing to standard output and standard error with compile-time checked
// format strings.
//
//   ktl::println("{} + {} = {}", 1, 2, 3);
//   ktl::eprint("warning: {:?}\n", err);
#pragma once
#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/system/io/stdio.hpp"

namespace ktl {

namespace io::detail {
// The out-of-line halves, one per list of argument types (see
// format_string.hpp): the call site passes its three words and the
// argument references in registers.
template <void (*Print)(const fmt::Arguments&, Location), class... Args>
[[gnu::noinline]] void print_call(const char* lit, u64 desc, std::source_location src,
                                  const Args&... args) {
  fmt::ArgStorage<Args...> st;
  Print(st.build(lit, desc, src, args...), Location(src.file_name(), src.line(), src.column()));
}
}  // namespace io::detail

template <class... Args>
[[gnu::always_inline]] inline void print(const fmt::FormatString<std::type_identity_t<Args>...>& fs,
                                         const Args&... args) {
  io::detail::print_call<&io::_print, Args...>(fs.literal(), fs.description(), fs.source(), args...);
}
template <class... Args>
[[gnu::always_inline]] inline void println(const fmt::FormatString<std::type_identity_t<Args>...>& fs,
                                           const Args&... args) {
  io::detail::print_call<&io::_print_line, Args...>(fs.literal(), fs.description(), fs.source(),
                                                    args...);
}
template <class... Args>
[[gnu::always_inline]] inline void eprint(const fmt::FormatString<std::type_identity_t<Args>...>& fs,
                                          const Args&... args) {
  io::detail::print_call<&io::_eprint, Args...>(fs.literal(), fs.description(), fs.source(), args...);
}
template <class... Args>
[[gnu::always_inline]] inline void eprintln(const fmt::FormatString<std::type_identity_t<Args>...>& fs,
                                            const Args&... args) {
  io::detail::print_call<&io::_eprint_line, Args...>(fs.literal(), fs.description(), fs.source(),
                                                     args...);
}

}  // namespace ktl
