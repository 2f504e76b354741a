// Declarations of the std types that public headers name without needing
// their definitions: <string_view> alone costs a text header a third of its
// compile time, for a type that only appears in conversions. The members
// that build one are templates, instantiated where the caller uses them, so
// the caller's own <string_view> (or <string>) completes the type.
//
//   template <class SV = ktl::detail::StdStringView>
//   SV sv() const { return SV(data(), len()); }   // complete at the call site
//
// The declarations are libstdc++'s, the standard library this library is
// built and used with; another one gets its headers.
#pragma once
#if __has_include(<bits/stringfwd.h>)
#include <bits/stringfwd.h>  // std::char_traits and the versioned namespace macros

namespace std _GLIBCXX_VISIBILITY(default) {
_GLIBCXX_BEGIN_NAMESPACE_VERSION
template <typename CharT, typename Traits>
class basic_string_view;
struct input_iterator_tag;
_GLIBCXX_END_NAMESPACE_VERSION
}  // namespace std
#else
#include <iterator>  // a C++ library whose declarations these would not match
#include <string_view>
#endif

namespace ktl::detail {
using StdStringView = std::basic_string_view<char, std::char_traits<char>>;
}  // namespace ktl::detail
