// Formatting of the standard library's text, characters, pairs and tuples
// (std::vector, std::span and std::optional in ktl/std.hpp):
//
//   ktl::format("{} {:?}", std::string_view("a"), std::string("b"));  // a "b"
//   ktl::format("{} {:?}", 'x', 'y');                                  // x 'y'
//   ktl::format("{:?}", std::pair(1, std::string_view("a")));         // (1, "a")
//
// Text that is not UTF-8 shows U+FFFD per broken sequence (Display) or
// \x escapes (Debug). A char is the code point of its byte value.
#pragma once
#include <bits/stringfwd.h>  // std::basic_string, declared without its definition

#include <string_view>
#include <tuple>
#include <utility>

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/str/byte_str.hpp"

namespace ktl::fmt {

namespace detail {
inline ByteStr bytes_of(std::string_view sv) {
  return ByteStr(Slice<const u8>(reinterpret_cast<const u8*>(sv.data()), sv.size()));
}
}  // namespace detail

template <>
struct Display<std::string_view> {
  // The bytes as a ByteStr: padded text, U+FFFD per broken sequence.
  static Result fmt(std::string_view sv, Formatter& f) { return Display<ByteStr>::fmt(detail::bytes_of(sv), f); }
};
template <>
struct Debug<std::string_view> {
  // The bytes as a ByteStr: quoted, escaped, \x for broken sequences.
  static Result fmt(std::string_view sv, Formatter& f) { return Debug<ByteStr>::fmt(detail::bytes_of(sv), f); }
};
template <class Traits, class Alloc>
struct Display<std::basic_string<char, Traits, Alloc>> {
  // As std::string_view.
  static Result fmt(const std::basic_string<char, Traits, Alloc>& s, Formatter& f) {
    return Display<ByteStr>::fmt(detail::bytes_of(std::string_view(s.data(), s.size())), f);
  }
};
template <class Traits, class Alloc>
struct Debug<std::basic_string<char, Traits, Alloc>> {
  // As std::string_view.
  static Result fmt(const std::basic_string<char, Traits, Alloc>& s, Formatter& f) {
    return Debug<ByteStr>::fmt(detail::bytes_of(std::string_view(s.data(), s.size())), f);
  }
};

template <>
struct Display<char> {
  // As the char32_t of the byte's value (0x80-0xFF are Latin-1 characters).
  static Result fmt(char c, Formatter& f) {
    return Display<char32_t>::fmt(static_cast<char32_t>(static_cast<unsigned char>(c)), f);
  }
};
template <>
struct Debug<char> {
  // As the char32_t of the byte's value, quoted and escaped.
  static Result fmt(char c, Formatter& f) {
    return Debug<char32_t>::fmt(static_cast<char32_t>(static_cast<unsigned char>(c)), f);
  }
};

template <class A, class B>
  requires Implements<Debug, A> && Implements<Debug, B>
struct Debug<std::pair<A, B>> {
  // (a, b) with the members' Debug.
  static Result fmt(const std::pair<A, B>& p, Formatter& f) {
    return f.debug_tuple("").field(p.first).field(p.second).finish();
  }
};
template <class... T>
  requires(Implements<Debug, T> && ...)
struct Debug<std::tuple<T...>> {
  // (a, b, ...) with the members' Debug; a one-element tuple is (a,), the
  // empty one prints nothing.
  static Result fmt(const std::tuple<T...>& t, Formatter& f) {
    DebugTuple d = f.debug_tuple("");
    std::apply([&d](const T&... v) { (d.field(v), ...); }, t);
    return d.finish();
  }
};

}  // namespace ktl::fmt
