// The Linux form of OS strings: plain bytes. Slice is the borrowed record,
// Buf the owned one; ktl::ffi::OsStr and OsString wrap them.
//
//   using namespace ktl::sys::os_str;
//   Slice s = Slice::from_bytes(bytes);
//   s.to_str();                        // Some(text) when UTF-8
//   Buf b = s.to_owned();
//   b.push_slice(Slice::from_str("x"));
//   ktl::format("{}", s);              // lossy text, U+FFFD per broken sequence
#pragma once
#include <compare>
#include <cstring>
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/panicking/location.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/str/error.hpp"
#include "ktl/foundation/str/str.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/heap/vec.hpp"

namespace ktl::sys::os_str::bytes {

class Buf;

class KTL_API Slice {
 public:
  constexpr Slice() : ptr_(nullptr), len_(0) {}
  static Slice from_bytes(ktl::Slice<const u8> b) { return Slice(b.as_ptr(), b.len()); }
  static Slice from_str(str s) { return Slice(s.as_ptr(), s.len()); }

  ktl::Slice<const u8> as_bytes() const { return ktl::Slice<const u8>(ptr_, len_); }
  const u8* as_ptr() const { return ptr_; }
  usize len() const { return len_; }
  bool is_empty() const { return len_ == 0; }

  // The bytes as text when they are UTF-8.
  Option<str> to_str() const;
  Result<str, Utf8Error> try_to_str() const;
  // The text, borrowed when UTF-8, else a new String with each broken
  // sequence replaced by U+FFFD.
  CowStr to_string_lossy() const { return String::from_utf8_lossy(as_bytes()); }
  Buf to_owned() const;
  // Copies of exactly len() bytes with only A-Z (resp. a-z) mapped.
  Buf to_ascii_lowercase() const;
  Buf to_ascii_uppercase() const;
  bool is_ascii() const;
  bool eq_ignore_ascii_case(Slice other) const;

  // Panics unless `index` is a place where the bytes may be cut: "mid >
  // len" beyond the end, "byte index " i " is not an OsStr boundary" inside
  // a UTF-8 sequence or between two non-ASCII bytes that are not UTF-8.
  void check_public_boundary(usize index, Location loc = Location::caller()) const {
    if (index == 0 || index == len_) return;
    if (index < len_ && (ptr_[index - 1] < 0x80 || ptr_[index] < 0x80)) return;
    slow_path_check_public_boundary(index, loc);
  }

  friend bool operator==(Slice a, Slice b) {
    return a.len_ == b.len_ && (a.len_ == 0 || std::memcmp(a.ptr_, b.ptr_, a.len_) == 0);
  }
  friend std::strong_ordering operator<=>(Slice a, Slice b) {
    usize n = a.len_ < b.len_ ? a.len_ : b.len_;
    int c = n == 0 ? 0 : std::memcmp(a.ptr_, b.ptr_, n);
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.len_ <=> b.len_;
  }

 private:
  Slice(const u8* p, usize n) : ptr_(p), len_(n) {}
  void slow_path_check_public_boundary(usize index, Location loc) const;
  const u8* ptr_;
  usize len_;
};

class KTL_API Buf {
 public:
  Buf() = default;
  static Buf from_vec(Vec<u8>&& v) {
    Buf b;
    b.inner_ = std::move(v);
    return b;
  }
  static Buf from_string(String&& s) { return from_vec(std::move(s).into_bytes()); }
  static Buf with_capacity(usize n) { return from_vec(Vec<u8>::with_capacity(n)); }
  Buf(Buf&&) noexcept = default;
  Buf& operator=(Buf&&) noexcept = default;
  Buf clone() const { return from_vec(inner_.clone()); }

  Slice as_slice() const { return Slice::from_bytes(inner_.as_slice()); }
  Vec<u8> into_vec() && { return std::move(inner_); }
  Vec<u8>& as_mut_vec() { return inner_; }
  // The bytes as a String, or this Buf unchanged when they are not UTF-8.
  Result<String, Buf> into_string() &&;

  usize len() const { return inner_.len(); }
  usize capacity() const { return inner_.capacity(); }
  void push_slice(Slice s) { inner_.extend_from_slice(s.as_bytes()); }
  void push_str(str s) { inner_.extend_from_slice(ktl::Slice<const u8>(s.as_ptr(), s.len())); }
  void clear() { inner_.clear(); }
  void reserve(usize n) { inner_.reserve(n); }
  void reserve_exact(usize n) { inner_.reserve_exact(n); }
  Result<void, collections::TryReserveError> try_reserve(usize n) { return inner_.try_reserve(n); }
  Result<void, collections::TryReserveError> try_reserve_exact(usize n) { return inner_.try_reserve_exact(n); }
  void shrink_to_fit() { inner_.shrink_to_fit(); }
  // Panics as Slice::check_public_boundary.
  void truncate(usize len, Location loc = Location::caller()) {
    as_slice().check_public_boundary(len, loc);
    inner_.truncate(len);
  }

 private:
  Vec<u8> inner_;
};

// The lossy display of OS bytes: padding applies to the whole text when it
// is UTF-8, otherwise only to its last valid run.
KTL_API fmt::Result display_lossy(ktl::Slice<const u8> bytes, fmt::Formatter& f);

}  // namespace ktl::sys::os_str::bytes

namespace ktl::sys::os_str {
using bytes::Buf;
using bytes::Slice;
}  // namespace ktl::sys::os_str

namespace ktl::fmt {
template <>
struct KTL_API Display<sys::os_str::Slice> {
  static Result fmt(const sys::os_str::Slice& s, Formatter& f);
};
template <>
struct KTL_API Debug<sys::os_str::Slice> {
  static Result fmt(const sys::os_str::Slice& s, Formatter& f);
};
template <>
struct KTL_API Display<sys::os_str::Buf> {
  static Result fmt(const sys::os_str::Buf& b, Formatter& f) { return Display<sys::os_str::Slice>::fmt(b.as_slice(), f); }
};
template <>
struct KTL_API Debug<sys::os_str::Buf> {
  static Result fmt(const sys::os_str::Buf& b, Formatter& f) { return Debug<sys::os_str::Slice>::fmt(b.as_slice(), f); }
};
}  // namespace ktl::fmt
