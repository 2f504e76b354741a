// ktl::format: formatted text into a new String.
//
//   ktl::String s = ktl::format("{} + {} = {:>4}", 1, 2, 3);   // "1 + 2 =    3"
#pragma once
#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/heap/string.hpp"

namespace ktl {

namespace fmt {
// The general path of `format`: pre-sizes the string and runs the driver.
// A Display or Debug that fails panics at `loc`.
KTL_API String format_inner(const Arguments& args, Location loc);
// A lone literal is copied without running the driver. Inlined so that a
// request with arguments skips the literal test at compile time.
[[gnu::always_inline]] inline String format(const Arguments& args, Location loc = Location::caller()) {
  if (args.args().is_empty()) {
    Option<str> lit = args.as_str();
    if (lit.is_some()) return String::from(lit.unwrap_unchecked());
  }
  return format_inner(args, loc);
}
}  // namespace fmt

namespace fmt::detail {
KTL_API String format_run(const char* lit, u64 desc, Location src, const ArgSlot* slots,
                          TypeWord types);

// A lone "{}" (see write_lone): the String the driver would fill, which
// starts empty since the capacity estimate of "{}" is 0.
KTL_API String format_lone(const void* value, FmtFn display, Location src);
// ... for a non-negative integer, whose Display is one write of its digits.
KTL_API String format_lone_u64(u64 n);

template <class T>
inline constexpr bool IS_INT64 =
    std::is_same_v<T, i8> || std::is_same_v<T, u8> || std::is_same_v<T, i16> ||
    std::is_same_v<T, u16> || std::is_same_v<T, i32> || std::is_same_v<T, u32> ||
    std::is_same_v<T, long> || std::is_same_v<T, unsigned long> || std::is_same_v<T, long long> ||
    std::is_same_v<T, unsigned long long>;

template <class T>
[[gnu::always_inline]] inline String format_lone_call(Location src, Pass<T> v) {
  if constexpr (IS_INT64<T>) {
    if (!(std::is_signed_v<T> && v < 0)) return format_lone_u64(static_cast<u64>(v));
  }
  return format_lone(&v, &call_trait<Display, T>, src);
}

template <class... Args>
[[gnu::noinline]] String format_call(const char* lit, u64 desc, Location src,
                                     Pass<Args>... args) {
  if constexpr (sizeof...(Args) == 1 && (Implements<Display, Args> && ...)) {
    if (desc == LONE_DISPLAY) return format_lone_call<Args...>(src, args...);
  }
  if constexpr (sizeof...(Args) > RUN_ROOM) {
    return with_pack<Args...>(
        [&](const ArgSlot* slots, TypeWord types) { return format_run(lit, desc, src, slots, types); },
        args...);
  } else {
    Packed<Args...> p(args...);
    return format_run(lit, desc, src, p.get(), type_word<Args...>());
  }
}
}  // namespace fmt::detail

// The call site passes the format string's three values and the argument
// references to one out-of-line routine per list of argument types.
template <class... Args>
[[gnu::always_inline]] inline String format(
    const fmt::FormatString<std::type_identity_t<Args>...>& fs, const Args&... args) {
  return fmt::detail::format_call<Args...>(fs.literal(), fs.description(), fs.source(), args...);
}

// Display of any value into a new String; a Display that fails panics at
// the caller's location.
template <class T>
  requires fmt::Implements<fmt::Display, T>
String to_string(const T& value, Location loc = Location::caller()) {
  String s;
  ktl::write(s, "{}", value)
      .expect("a formatting trait implementation returned an error when the underlying stream did not", loc);
  return s;
}

}  // namespace ktl
