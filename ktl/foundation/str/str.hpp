// str: a borrowed view of valid UTF-8 text.
//
//   ktl::str s = "héllo";          // literals are checked at compile time
//   s.len();                       // 6 bytes
//   auto t = ktl::str::from_utf8(bytes);  // Result<str, Utf8Error>
//   s.slice(0, 3);                 // "hé"; s.slice(0, 2) panics (not a boundary)
//   for (char32_t c : s.chars()) ...
//   s.contains("ll"); s.split_once(U'l'); s.trim_matches(U'h');
//
// This header holds the view itself; the members that need other types are
// defined in the headers of their topic (validations, iter, pattern, split).
// Include "ktl/foundation/str/all.hpp" to use them.
#pragma once
#include <compare>
#include <cstring>
#include <type_traits>
#include <utility>

#include "ktl/foundation/internal/std_fwd.hpp"
#include "ktl/foundation/panicking/location.hpp"
#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/str/c_chars.hpp"

namespace ktl {

template <class T>
class Slice;
template <class T>
class Option;
template <class T, class E>
class Result;
class Utf8Error;
class Chars;
class CharIndices;
class EncodeUtf16;
template <class P>
class Split;
template <class P>
class RSplit;
template <class P>
class SplitTerminator;
template <class P>
class SplitN;
class SplitWhitespace;
class Lines;
class String;
class str;

namespace detail {
// Panics for a bad byte range of `s` with the out-of-bounds, order or
// boundary message (the text is shown cut to 256 bytes, then "[...]").
[[noreturn]] KTL_API KTL_COLD void slice_error_fail(str s, usize begin, usize end, Location loc);
}  // namespace detail

namespace detail {
// Compile-time check used by the literal constructor.
// constexpr rather than consteval: clang 16 sometimes emits the literal
// constructor as a runtime call, which must still link and check.
constexpr bool literal_is_utf8(const char* s, usize n) {
  usize i = 0;
  while (i < n) {
    u8 b = static_cast<u8>(s[i]);
    usize w = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (w == 0 || i + w > n) return false;
    for (usize k = 1; k < w; ++k)
      if ((static_cast<u8>(s[i + k]) & 0xC0) != 0x80) return false;
    i += w;
  }
  return true;
}
inline void not_valid_utf8() {}  // not constexpr: calling it makes a literal ill-formed
}  // namespace detail

// A borrowed UTF-8 string: a pointer and a byte length, always valid UTF-8. A literal is
// checked at compile time; slicing off a character boundary panics.
class KTL_API str {
 public:
  constexpr str() : ptr_(""), len_(0) {}
  // From a string literal; a literal that is not UTF-8 does not compile.
  template <usize N>
  consteval str(const char (&lit)[N]) : ptr_(lit), len_(N - 1) {
    if (!detail::literal_is_utf8(lit, N - 1)) detail::not_valid_utf8();
  }
  // The caller promises the bytes are UTF-8.
  static str from_utf8_unchecked(const u8* ptr, usize len) {
    return str(reinterpret_cast<const char*>(ptr), len);
  }
  static constexpr str from_utf8_unchecked(const char* ptr, usize len) { return str(ptr, len); }
  // A std::string_view (or what converts to one), complete where called.
  template <class SV = detail::StdStringView>
  static str from_utf8_unchecked(std::type_identity_t<SV> sv) {
    return from_utf8_unchecked(sv.data(), sv.size());
  }

  // The borrowed bytes: their start (not NUL-terminated), length in bytes
  // (not characters), a byte range for range-for, and views of them.
  const u8* as_ptr() const { return reinterpret_cast<const u8*>(ptr_); }
  constexpr const char* data() const { return ptr_; }
  constexpr usize len() const { return len_; }
  constexpr bool is_empty() const { return len_ == 0; }
  const u8* begin() const { return as_ptr(); }
  const u8* end() const { return as_ptr() + len_; }
  Slice<const u8> as_bytes() const;
  // The bytes as a std::string_view (complete where called).
  template <class SV = detail::StdStringView>
  SV sv() const {
    return SV(data(), len_);
  }

  // Whether byte `index` starts a character (0 and len() count as boundaries).
  constexpr bool is_char_boundary(usize index) const {
    if (index == 0) return true;
    if (index < len_) return static_cast<signed char>(ptr_[index]) >= -0x40;
    return index == len_;
  }
  // The largest character boundary not above `index` (len() when beyond it).
  constexpr usize floor_char_boundary(usize index) const {
    if (index >= len_) return len_;
    while (!is_char_boundary(index)) --index;
    return index;
  }

  // Validates `v`: the text, or where and why it is not UTF-8.
  static Result<str, Utf8Error> from_utf8(Slice<const u8> v);
  // The same for a mutable buffer; the view aliases the caller's bytes.
  static Result<str, Utf8Error> from_utf8_mut(Slice<u8> v);

  // Bytes [begin, end). Panics when either end is out of bounds, begin > end,
  // or either end is not a character boundary.
  constexpr str slice(usize begin, usize end, Location loc = Location::caller()) const {
    if (begin > end || end > len_ || !is_char_boundary(begin) || !is_char_boundary(end))
      detail::slice_error_fail(*this, begin, end, loc);
    return str(ptr_ + begin, end - begin);
  }
  constexpr str slice_from(usize begin, Location loc = Location::caller()) const {
    return slice(begin, len_, loc);
  }
  constexpr str slice_to(usize end, Location loc = Location::caller()) const {
    return slice(0, end, loc);
  }
  // Bytes [begin, last]; a `last` of the largest usize panics with the
  // overflow message.
  constexpr str slice_inclusive(usize begin, usize last, Location loc = Location::caller()) const {
    if (last == static_cast<usize>(-1)) panicking::panic("attempted to index str up to maximum usize", loc);
    return slice(begin, last + 1, loc);
  }
  // Bytes [begin, end), or None where slice() would panic.
  Option<str> get(usize begin, usize end) const;
  // The caller has checked the range.
  constexpr str slice_unchecked(usize begin, usize end) const { return str(ptr_ + begin, end - begin); }
  // The two halves around byte `mid` (a boundary, else the slice panic).
  std::pair<str, str> split_at(usize mid, Location loc = Location::caller()) const {
    return {slice(0, mid, loc), slice(mid, len_, loc)};
  }

  // Characters, front to back (and back to front with next_back()).
  inline Chars chars() const;
  // Characters with their byte offsets.
  inline CharIndices char_indices() const;
  // The number of characters.
  usize char_count() const;
  // The text as UTF-16 code units.
  inline EncodeUtf16 encode_utf16() const;

  // Searching: a needle is a character or a text.
  bool contains(str needle) const;
  bool contains(char32_t needle) const;
  // Whether the text begins with `prefix` (always for an empty one) or with
  // the character `c`.
  bool starts_with(str prefix) const {
    return prefix.len_ <= len_ && std::memcmp(ptr_, prefix.ptr_, prefix.len_) == 0;
  }
  bool starts_with(char32_t c) const;
  // Whether the text ends with `suffix` (always for an empty one) or with
  // the character `c`.
  bool ends_with(str suffix) const {
    return suffix.len_ <= len_ && std::memcmp(ptr_ + len_ - suffix.len_, suffix.ptr_, suffix.len_) == 0;
  }
  bool ends_with(char32_t c) const;
  // Byte offset of the first (last) match.
  Option<usize> find(str needle) const;
  Option<usize> find(char32_t needle) const;
  Option<usize> rfind(str needle) const;
  Option<usize> rfind(char32_t needle) const;
  // The text before and after the first (last) match.
  Option<std::pair<str, str>> split_once(str delimiter) const;
  Option<std::pair<str, str>> split_once(char32_t delimiter) const;
  Option<std::pair<str, str>> rsplit_once(str delimiter) const;
  Option<std::pair<str, str>> rsplit_once(char32_t delimiter) const;
  // Removes every leading and trailing match (leading / trailing only).
  str trim_matches(str pat) const;
  str trim_matches(char32_t pat) const;
  str trim_start_matches(str pat) const;
  str trim_start_matches(char32_t pat) const;
  str trim_end_matches(str pat) const;
  str trim_end_matches(char32_t pat) const;
  // The pieces between matches, from the front (split) or the back (rsplit).
  inline Split<str> split(str pat) const;
  inline Split<char32_t> split(char32_t pat) const;
  inline RSplit<str> rsplit(str pat) const;
  inline RSplit<char32_t> rsplit(char32_t pat) const;
  // Like split, without the empty piece after a final match.
  inline SplitTerminator<str> split_terminator(str pat) const;
  inline SplitTerminator<char32_t> split_terminator(char32_t pat) const;
  // At most n pieces; the last holds the rest.
  inline SplitN<str> splitn(usize n, str pat) const;
  inline SplitN<char32_t> splitn(usize n, char32_t pat) const;

  // Whitespace (Unicode White_Space) removed from both ends, the start or
  // the end: str("  a b \n").trim() is "a b", .trim_start() "a b \n",
  // .trim_end() "  a b".
  str trim() const;
  str trim_start() const;
  str trim_end() const;
  // The non-empty pieces between runs of whitespace:
  // str(" a  b\tc ").split_whitespace() gives "a", "b", "c".
  inline SplitWhitespace split_whitespace() const;
  // The lines without their "\n" or "\r\n"; a final line ending ends the
  // last line: str("a\nb\r\n\nc\n").lines() gives "a", "b", "", "c".
  inline Lines lines() const;

  // Search and split with a predicate on characters:
  // str("ab1c").find([](char32_t c) { return c >= U'0' && c <= U'9'; }) is Some(2);
  // str("a1b22c").split(is_digit) gives "a", "b", "", "c".
  template <class F>
    requires std::is_invocable_r_v<bool, F&, char32_t>
  Option<usize> find(F pred) const;
  template <class F>
    requires std::is_invocable_r_v<bool, F&, char32_t>
  Option<usize> rfind(F pred) const;
  template <class F>
    requires std::is_invocable_r_v<bool, F&, char32_t>
  Split<F> split(F pred) const;
  template <class F>
    requires std::is_invocable_r_v<bool, F&, char32_t>
  SplitN<F> splitn(usize n, F pred) const;
  template <class F>
    requires std::is_invocable_r_v<bool, F&, char32_t>
  str trim_matches(F pred) const;

  // New strings (ktl/heap/str/ops.hpp): every match replaced,
  // str("a-b-c").replace("-", "+") is "a+b+c"; the text n times,
  // str("ab").repeat(3) is "ababab"; a copy, str("x").to_string().
  String replace(str from, str to) const;
  String replace(char32_t from, str to) const;
  template <class F>
    requires std::is_invocable_r_v<bool, F&, char32_t>
  String replace(F from, str to) const;
  String repeat(usize n) const;
  String to_string() const;

  // A std::string_view of the same bytes, freely.
  template <class SV>
    requires std::is_same_v<SV, detail::StdStringView>
  constexpr operator SV() const {
    return SV(ptr_, len_);
  }
  // A std::string_view (or std::string) after the UTF-8 check.
  static Result<str, Utf8Error> from_utf8(detail::StdStringView sv);
  // A C string (the bytes before its NUL; null gives "") after the check.
  template <class P>
    requires detail::c_char_pointer<P>
  static auto from_utf8(P&& p) {  // Result<str, Utf8Error>, complete where used
    return from_utf8(detail::c_string_bytes<Slice<const u8>>(p));
  }
  // A character buffer (an array of mutable char, as snprintf fills): the
  // bytes before its first NUL, or the whole array, after the check.
  template <usize N>
  static auto from_utf8(char (&buf)[N]) {
    return from_utf8(detail::buffer_bytes<Slice<const u8>>(buf));
  }

  friend bool operator==(str a, str b) {
    return a.len_ == b.len_ && (a.len_ == 0 || std::memcmp(a.ptr_, b.ptr_, a.len_) == 0);
  }
  friend std::strong_ordering operator<=>(str a, str b) {
    usize n = a.len_ < b.len_ ? a.len_ : b.len_;
    int c = n == 0 ? 0 : std::memcmp(a.ptr_, b.ptr_, n);
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.len_ <=> b.len_;
  }

 private:
  constexpr str(const char* p, usize n) : ptr_(p), len_(n) {}
  const char* ptr_;
  usize len_;
};

inline str Location::file() const { return str::from_utf8_unchecked(file_ptr(), file_len()); }

}  // namespace ktl
