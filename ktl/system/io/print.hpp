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
template <void (*Print)(const fmt::Arguments&, Location)>
void print_action(const fmt::detail::Action&, const fmt::Arguments& args, Location loc) {
  Print(args, loc);
}
template <void (*Print)(const fmt::Arguments&, Location)>
inline constexpr fmt::detail::Action PRINT_ACTION{&print_action<Print>};

// The out-of-line halves, one per list of argument types (see
// format_string.hpp): the call site passes its three words and the
// arguments in registers.
template <void (*Print)(const fmt::Arguments&, Location), class... Args>
[[gnu::noinline]] void print_call(const char* lit, u64 desc, std::source_location src,
                                  fmt::detail::Pass<Args>... args) {
  fmt::detail::run_packed<Args...>(lit, desc, src, fmt::detail::Packed<Args...>(args...),
                                   PRINT_ACTION<Print>);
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
