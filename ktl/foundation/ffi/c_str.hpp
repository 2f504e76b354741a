// CStr: a borrowed C string, the bytes of a NUL-terminated array with no
// other NUL inside.
//
//   const ktl::u8 raw[] = {'h', 'i', 0};
//   auto c = ktl::ffi::CStr::from_bytes_with_nul(ktl::Slice<const ktl::u8>(raw)).unwrap();
//   c.count_bytes();         // 2
//   ::puts(c.as_ptr());      // hands the terminated bytes to C
//   auto until = ktl::ffi::CStr::from_bytes_until_nul(buffer);  // up to the first NUL
//   auto text = c.to_str();  // Result<str, Utf8Error>
#pragma once
#include <compare>
#include <cstring>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/str/error.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::ffi {

// The opaque C `void`, for pointers handed to and from C.
enum class c_void : u8 { variant1_, variant2_ };

namespace detail {
// Position of the first 0 byte of `p[0..n)`: byte by byte below 16 bytes,
// otherwise two aligned words per step.
KTL_API Option<usize> find_nul(const u8* p, usize n);
}  // namespace detail

// Returned by CStr::from_bytes_with_nul: a NUL before the last byte, or no
// NUL at all.
class KTL_API FromBytesWithNulError {
 public:
  // A NUL before the last byte; no NUL at all.
  enum class Kind : u8 { InteriorNul, NotNulTerminated };
  // An interior NUL at byte offset `position`.
  static FromBytesWithNulError interior_nul(usize position) {
    return FromBytesWithNulError(Kind::InteriorNul, position);
  }
  // No NUL at all.
  static FromBytesWithNulError not_nul_terminated() {
    return FromBytesWithNulError(Kind::NotNulTerminated, 0);
  }
  // Which of the two.
  Kind kind() const { return kind_; }
  // The position of the interior NUL; None for the not-terminated kind.
  Option<usize> position() const {
    if (kind_ == Kind::InteriorNul) return position_;
    return None;
  }
  friend bool operator==(const FromBytesWithNulError&, const FromBytesWithNulError&) = default;

 private:
  FromBytesWithNulError(Kind k, usize p) : kind_(k), position_(p) {}
  Kind kind_;
  usize position_;
};

// Returned by CStr::from_bytes_until_nul when the bytes hold no NUL.
struct KTL_API FromBytesUntilNulError {
  friend bool operator==(FromBytesUntilNulError, FromBytesUntilNulError) { return true; }
};

// A borrowed NUL-terminated byte string without interior NULs.
class KTL_API CStr {
 public:
  // The empty C string (its one byte is the terminator).
  constexpr CStr() : ptr_(""), len_(0) {}

  // A view of `bytes`, which must end in their only NUL. Errors: the
  // interior-NUL kind with the first NUL's position, or not-terminated.
  static Result<CStr, FromBytesWithNulError> from_bytes_with_nul(Slice<const u8> bytes);
  // A view of `bytes` up to and including their first NUL; the error when
  // there is none.
  static Result<CStr, FromBytesUntilNulError> from_bytes_until_nul(Slice<const u8> bytes);
  // The caller guarantees that `bytes` ends in its only NUL.
  static CStr from_bytes_with_nul_unchecked(Slice<const u8> bytes) {
    return CStr(reinterpret_cast<const char*>(bytes.as_ptr()), bytes.len() - 1);
  }
  // The C string starting at `p`, measured with strlen; `p` must be non-null
  // and terminated.
  static CStr from_ptr(const char* p) { return CStr(p, std::strlen(p)); }

  // The terminated bytes, for C.
  const char* as_ptr() const { return ptr_; }
  // Length without the terminator.
  usize count_bytes() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  // The bytes without, resp. with, the terminator.
  Slice<const u8> to_bytes() const { return Slice<const u8>(bytes_ptr(), len_); }
  Slice<const u8> to_bytes_with_nul() const { return Slice<const u8>(bytes_ptr(), len_ + 1); }
  // The bytes as text; the Utf8Error of the first invalid sequence otherwise.
  Result<str, Utf8Error> to_str() const;

  friend bool operator==(CStr a, CStr b) {
    return a.len_ == b.len_ && std::memcmp(a.ptr_, b.ptr_, a.len_) == 0;
  }
  // Byte order (the terminator orders a prefix first).
  friend std::strong_ordering operator<=>(CStr a, CStr b) {
    usize n = a.len_ < b.len_ ? a.len_ : b.len_;
    int c = std::memcmp(a.ptr_, b.ptr_, n);
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.len_ <=> b.len_;
  }

 private:
  constexpr CStr(const char* p, usize n) : ptr_(p), len_(n) {}
  const u8* bytes_ptr() const { return reinterpret_cast<const u8*>(ptr_); }
  const char* ptr_;
  usize len_;  // without the terminator
};

// The byte-string debug form: '"', valid characters escaped (NUL as \0,
// ASCII by the ASCII escape), bytes of invalid sequences as \xNN lowercase,
// '"'.
KTL_API fmt::Result debug_c_bytes(Slice<const u8> bytes, fmt::Formatter& f);

}  // namespace ktl::ffi

namespace ktl::fmt {
template <>
struct KTL_API Debug<ffi::CStr> {
  // The bytes before the NUL in the byte-string debug form.
  static Result fmt(const ffi::CStr& s, Formatter& f) { return ffi::debug_c_bytes(s.to_bytes(), f); }
};
template <>
struct KTL_API Display<ffi::FromBytesWithNulError> {
  // "data provided contains an interior nul byte at byte position N" or
  // "data provided is not nul terminated", unpadded.
  static Result fmt(const ffi::FromBytesWithNulError& e, Formatter& f);
};
template <>
struct KTL_API Debug<ffi::FromBytesWithNulError> {
  // InteriorNul { position: N } or NotNulTerminated.
  static Result fmt(const ffi::FromBytesWithNulError& e, Formatter& f);
};
template <>
struct KTL_API Display<ffi::FromBytesUntilNulError> {
  // "data provided does not contain a nul", unpadded.
  static Result fmt(const ffi::FromBytesUntilNulError& e, Formatter& f);
};
template <>
struct KTL_API Debug<ffi::FromBytesUntilNulError> {
  static Result fmt(const ffi::FromBytesUntilNulError& e, Formatter& f);  // FromBytesUntilNulError(()).
};
// "c_void", straight to the sink.
template <>
struct KTL_API Debug<ffi::c_void> {
  // Writes "c_void".
  static Result fmt(const ffi::c_void&, Formatter& f) { return f.write_str("c_void"); }
};
}  // namespace ktl::fmt
