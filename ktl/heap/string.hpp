// String: owned, growable UTF-8 text.
//
//   ktl::String s = ktl::String::from("héllo");
//   s.push_str(", world");
//   s.push(U'!');
//   ktl::str view = s.as_str();
#pragma once
#include <utility>

#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/str/str.hpp"
#include "ktl/heap/vec.hpp"

namespace ktl {

class KTL_API String final : public fmt::Write {
 public:
  String() = default;
  static String with_capacity(usize n) { return String(Vec<u8>::with_capacity(n)); }
  static String from(str s) {
    String out = with_capacity(s.len());
    out.push_str(s);
    return out;
  }
  // The caller promises `bytes` is UTF-8.
  static String from_utf8_unchecked(Vec<u8>&& bytes) { return String(std::move(bytes)); }
  String(String&& o) noexcept = default;
  String& operator=(String&& o) noexcept = default;
  String(const String&) = delete;
  String& operator=(const String&) = delete;
  String clone() const { return from(as_str()); }
  ~String() = default;

  str as_str() const { return str::from_utf8_unchecked(vec_.as_ptr(), vec_.len()); }
  operator str() const { return as_str(); }
  const u8* as_ptr() const { return vec_.as_ptr(); }
  usize len() const { return vec_.len(); }
  usize capacity() const { return vec_.capacity(); }
  bool is_empty() const { return vec_.is_empty(); }
  const u8* begin() const { return vec_.begin(); }
  const u8* end() const { return vec_.end(); }
  Slice<const u8> as_bytes() const { return vec_.as_slice(); }
  // Byte access for callers that keep the text UTF-8.
  Vec<u8>& as_mut_vec() { return vec_; }
  Vec<u8> into_bytes() && { return std::move(vec_); }

  void push_str(str s) { vec_.extend_from_slice(Slice<const u8>(s.as_ptr(), s.len())); }
  void push(char32_t c) {
    if (c < 0x80) {
      vec_.push(static_cast<u8>(c));
      return;
    }
    u8 buf[4];
    usize n = char_::encode_utf8_raw(c, buf);
    vec_.extend_from_slice(Slice<const u8>(buf, n));
  }
  void clear() { vec_.clear(); }
  void reserve(usize additional) { vec_.reserve(additional); }
  Result<void, collections::TryReserveError> try_reserve(usize additional) {
    return vec_.try_reserve(additional);
  }
  void shrink_to_fit() { vec_.shrink_to_fit(); }

  fmt::Result write_str(str s) override {
    push_str(s);
    return Ok();
  }
  fmt::Result write_char(char32_t c) override {
    push(c);
    return Ok();
  }

  friend bool operator==(const String& a, const String& b) { return a.as_str() == b.as_str(); }
  friend bool operator==(const String& a, str b) { return a.as_str() == b; }

 private:
  explicit String(Vec<u8>&& v) : vec_(std::move(v)) {}
  Vec<u8> vec_;
};

}  // namespace ktl

namespace ktl::fmt {
template <>
struct Display<String> {
  static Result fmt(const String& s, Formatter& f) { return f.pad(s.as_str()); }
};
template <>
struct Debug<String> {
  static Result fmt(const String& s, Formatter& f) { return Debug<str>::fmt(s.as_str(), f); }
};
}  // namespace ktl::fmt
