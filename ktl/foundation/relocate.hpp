// Whether a T may be moved to another address by copying its bytes (and
// forgetting the original). Growable buffers then grow through realloc and
// the slice sorts move such elements with memcpy; other types are moved
// through their move constructors. A class opts in with a member
// `using trivially_relocatable = void;` (it must hold no pointer into itself).
#pragma once
#include <type_traits>

#include "ktl/foundation/internal/traits.hpp"
#include "ktl/foundation/option.hpp"

namespace ktl {

template <class T>
struct IsTriviallyRelocatable
    : std::bool_constant<detail::trivially_copyable<T> ||
                         requires { typename T::trivially_relocatable; }> {};
template <class T>
struct IsTriviallyRelocatable<Option<T>> : IsTriviallyRelocatable<T> {};
template <class T>
struct IsTriviallyRelocatable<Option<T&>> : std::true_type {};
// Whether a T may be moved by copying its bytes (its old copy then not destroyed).
template <class T>
inline constexpr bool is_trivially_relocatable_v = IsTriviallyRelocatable<T>::value;

}  // namespace ktl
