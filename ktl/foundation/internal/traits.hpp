// Type properties that Result, Option and the containers test for every
// type they are instantiated with, read straight from the compiler. The
// <type_traits> forms of these wrap each answer in completeness checks and
// destructibility probes: with g++ 12 they cost about 2 ms per Result type,
// a tenth of a text header's compile time. Meant for complete object types
// (a Result over void tests its unit stand-in).
//
//   static_assert(ktl::detail::trivially_copyable<int>);
//   static_assert(!ktl::detail::copy_constructible<ktl::Box<int>>);
#pragma once

namespace ktl::detail {

template <class T>
inline constexpr bool trivially_copyable = __is_trivially_copyable(T);
// g++ 12 has only the older spelling, which clang 16 reports as deprecated.
#if __has_builtin(__is_trivially_destructible)
template <class T>
inline constexpr bool trivially_destructible = __is_trivially_destructible(T);
#else
template <class T>
inline constexpr bool trivially_destructible = __has_trivial_destructor(T);
#endif
template <class T, class... A>
inline constexpr bool constructible = __is_constructible(T, A...);
template <class T>
inline constexpr bool copy_constructible = __is_constructible(T, const T&);

}  // namespace ktl::detail
