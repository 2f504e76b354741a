// str: a borrowed view of valid UTF-8 text.
//
//   ktl::str s = "héllo";          // literals are checked at compile time
//   s.len();                       // 6 bytes
//   auto t = ktl::str::from_utf8(bytes);  // Result<str, Utf8Error>
#pragma once
#include <compare>
#include <cstring>
#include <string_view>

#include "ktl/foundation/panicking/location.hpp"
#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/foundation/prim.hpp"

namespace ktl {

template <class T>
class Slice;
template <class T>
class Option;
class Utf8Error;

namespace str_detail {
// Compile-time check used by the literal constructor.
consteval bool literal_is_utf8(const char* s, usize n) {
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
void not_valid_utf8();  // not constexpr: calling it makes a literal ill-formed
}  // namespace str_detail

class KTL_API str {
 public:
  constexpr str() : ptr_(""), len_(0) {}
  // From a string literal; a literal that is not UTF-8 does not compile.
  template <usize N>
  consteval str(const char (&lit)[N]) : ptr_(lit), len_(N - 1) {
    if (!str_detail::literal_is_utf8(lit, N - 1)) str_detail::not_valid_utf8();
  }
  // The caller promises the bytes are UTF-8.
  static str from_utf8_unchecked(const u8* ptr, usize len) {
    return str(reinterpret_cast<const char*>(ptr), len);
  }
  static constexpr str from_utf8_unchecked(const char* ptr, usize len) { return str(ptr, len); }
  static str from_utf8_unchecked(std::string_view sv) {
    return from_utf8_unchecked(sv.data(), sv.size());
  }

  const u8* as_ptr() const { return reinterpret_cast<const u8*>(ptr_); }
  constexpr const char* data() const { return ptr_; }
  constexpr usize len() const { return len_; }
  constexpr bool is_empty() const { return len_ == 0; }
  const u8* begin() const { return as_ptr(); }
  const u8* end() const { return as_ptr() + len_; }
  std::string_view sv() const { return std::string_view(data(), len_); }
  Slice<const u8> as_bytes() const;

  // Whether byte `index` starts a character (0 and len() count as boundaries).
  constexpr bool is_char_boundary(usize index) const {
    if (index == 0) return true;
    if (index < len_) return static_cast<signed char>(ptr_[index]) >= -0x40;
    return index == len_;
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
