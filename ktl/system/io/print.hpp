// Printing to standard output and standard error with compile-time checked
// format strings.
//
//   ktl::println("{} + {} = {}", 1, 2, 3);
//   ktl::eprint("warning: {:?}\n", err);
#pragma once
#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/prim.hpp"

namespace ktl {

namespace io::detail {
enum PrintTo : u8 { STDOUT, STDOUT_LINE, STDERR, STDERR_LINE };
KTL_API void print_run(const char* lit, u64 desc, Location src,
                       const fmt::detail::ArgSlot* slots, fmt::detail::TypeWord types, PrintTo to);

// The out-of-line halves, one per list of argument types (see
// format_string.hpp): the call site passes its three values and the
// arguments in registers.
template <PrintTo To, class... Args>
[[gnu::noinline]] void print_call(const char* lit, u64 desc, Location src,
                                  fmt::detail::Pass<Args>... args) {
  if constexpr (sizeof...(Args) > fmt::detail::RUN_ROOM) {
    fmt::detail::with_pack<Args...>(
        [&](const fmt::detail::ArgSlot* slots, fmt::detail::TypeWord types) {
          print_run(lit, desc, src, slots, types, To);
        },
        args...);
  } else {
    fmt::detail::Packed<Args...> p(args...);
    print_run(lit, desc, src, p.get(), fmt::detail::type_word<Args...>(), To);
  }
}
}  // namespace io::detail

// Writes the formatted text to standard output; panics "failed printing to stdout: <error>"
// when the write fails.
template <class... Args>
[[gnu::always_inline]] inline void print(const fmt::FormatString<std::type_identity_t<Args>...>& fs,
                                         const Args&... args) {
  io::detail::print_call<io::detail::STDOUT, Args...>(fs.literal(), fs.description(), fs.source(), args...);
}
// print with a newline after the text.
template <class... Args>
[[gnu::always_inline]] inline void println(const fmt::FormatString<std::type_identity_t<Args>...>& fs,
                                           const Args&... args) {
  // The literal is passed on without a newline; STDOUT_LINE makes print_run's target append it
  // after the formatted text.
  io::detail::print_call<io::detail::STDOUT_LINE, Args...>(fs.literal(), fs.description(), fs.source(),
                                                    args...);
}
// Writes the formatted text to standard error; panics "failed printing to stderr: <error>"
// when the write fails.
template <class... Args>
[[gnu::always_inline]] inline void eprint(const fmt::FormatString<std::type_identity_t<Args>...>& fs,
                                          const Args&... args) {
  io::detail::print_call<io::detail::STDERR, Args...>(fs.literal(), fs.description(), fs.source(), args...);
}
// eprint with a newline after the text.
template <class... Args>
[[gnu::always_inline]] inline void eprintln(const fmt::FormatString<std::type_identity_t<Args>...>& fs,
                                            const Args&... args) {
  io::detail::print_call<io::detail::STDERR_LINE, Args...>(fs.literal(), fs.description(), fs.source(),
                                                     args...);
}

}  // namespace ktl
