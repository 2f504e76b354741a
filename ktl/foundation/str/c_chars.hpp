// How C++ character data becomes bytes, for the conversions of str, OsStr
// and Path:
//   - a pointer (char*, const char*) is a C string: the bytes before its NUL
//     (a null pointer gives no bytes);
//   - an array of const char is a string literal: all its bytes but the
//     final terminator (a literal may hold NULs of its own);
//   - an array of mutable char is a buffer, as snprintf fills one: the bytes
//     before its first NUL, or the whole array when it holds none;
//   - std::string and std::string_view: their bytes as they are.
#pragma once
#include <concepts>
#include <cstring>
#include <type_traits>

#include "ktl/foundation/prim.hpp"

namespace ktl::detail {

// char* or const char*, named or not, but not an array (arrays have rules of
// their own).
template <class P>
concept c_char_pointer =
    std::is_same_v<std::remove_cvref_t<P>, const char*> || std::is_same_v<std::remove_cvref_t<P>, char*>;

// std::string, std::string_view and their like: char data with traits.
template <class S>
concept std_string_like = requires(const S& s) {
  typename S::traits_type;
  { s.data() } -> std::convertible_to<const char*>;
  { s.size() } -> std::convertible_to<usize>;
} && std::is_same_v<typename S::value_type, char>;

// The bytes of each kind as a `Bytes`: the caller's Slice<const u8>, named
// where it is complete.
template <class Bytes>
Bytes c_string_bytes(const char* p) {
  return p == nullptr ? Bytes() : Bytes(reinterpret_cast<const u8*>(p), std::strlen(p));
}
template <class Bytes, usize N>
Bytes literal_bytes(const char (&lit)[N]) {
  return Bytes(reinterpret_cast<const u8*>(lit), N > 0 && lit[N - 1] == '\0' ? N - 1 : N);
}
template <class Bytes, usize N>
Bytes buffer_bytes(const char (&buf)[N]) {
  return Bytes(reinterpret_cast<const u8*>(buf), ::strnlen(buf, N));
}

}  // namespace ktl::detail
