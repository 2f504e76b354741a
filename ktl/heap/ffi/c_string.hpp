// CString: an owned C string (n bytes without NUL, then one NUL).
//
//   auto c = ktl::ffi::CString::create(ktl::str("hello")).unwrap();
//   ::puts(c.as_ptr());
//   auto bad = ktl::ffi::CString::create(bytes);   // Err(NulError) on an interior 0
//   if (bad.is_err()) ktl::Vec<ktl::u8> back = std::move(bad).unwrap_err().into_vec();
//   char* raw = std::move(c).into_raw();           // to C and back:
//   auto again = ktl::ffi::CString::from_raw(raw);
#pragma once
#include <utility>

#include "ktl/foundation/ffi/c_str.hpp"
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/heap/box.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/heap/vec.hpp"

namespace ktl::ffi {

// An interior 0 in the bytes given to CString::create: its position and the
// bytes themselves, handed back.
class KTL_API NulError {
 public:
  // Takes the position of the first 0 and the rejected bytes.
  NulError(usize position, Vec<u8>&& bytes) : pos_(position), bytes_(std::move(bytes)) {}
  // Position of the first 0 byte.
  usize nul_position() const { return pos_; }
  // The bytes that were given.
  Vec<u8> into_vec() && { return std::move(bytes_); }
  Vec<u8> into_vec(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // The bytes that were given, borrowed.
  Slice<const u8> as_bytes() const& KTL_LIFETIME_BOUND { return bytes_.as_slice(); }
  Slice<const u8> as_bytes(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // A deep copy.
  NulError clone() const { return NulError(pos_, bytes_.clone()); }
  friend bool operator==(const NulError& a, const NulError& b) {
    return a.pos_ == b.pos_ && a.bytes_ == b.bytes_;
  }

 private:
  usize pos_;
  Vec<u8> bytes_;
};

// Returned by CString::from_vec_with_nul: an interior 0 (with its position)
// or no terminator; carries the buffer that was given.
class KTL_API FromVecWithNulError {
 public:
  // What was wrong: a 0 before the last byte, or no 0 at the end.
  enum class Kind : u8 { InteriorNul, NotNulTerminated };
  // Takes the fault, the interior 0's position (ignored for NotNulTerminated)
  // and the rejected buffer.
  FromVecWithNulError(Kind kind, usize position, Vec<u8>&& bytes)
      : kind_(kind), pos_(position), bytes_(std::move(bytes)) {}
  // What was wrong.
  Kind kind() const { return kind_; }
  // The interior 0's position; None for the not-terminated kind.
  Option<usize> position() const {
    if (kind_ == Kind::InteriorNul) return pos_;
    return None;
  }
  // The buffer that was given, borrowed.
  Slice<const u8> as_bytes() const& KTL_LIFETIME_BOUND { return bytes_.as_slice(); }
  Slice<const u8> as_bytes(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Consumes the error and hands back the buffer, without a copy.
  Vec<u8> into_bytes() && { return std::move(bytes_); }
  Vec<u8> into_bytes(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  friend bool operator==(const FromVecWithNulError& a, const FromVecWithNulError& b) {
    return a.kind_ == b.kind_ && a.pos_ == b.pos_ && a.bytes_ == b.bytes_;
  }

 private:
  Kind kind_;
  usize pos_;
  Vec<u8> bytes_;
};

class IntoStringError;
class CString;
}  // namespace ktl::ffi

namespace ktl {

// Box<CStr>: an owned C string of exactly n+1 bytes.
template <>
class KTL_API Box<ffi::CStr> {
 public:
  // The empty C string: a one-byte allocation holding 0.
  Box();
  // A copy of `s` in exactly n+1 bytes.
  static Box from(ffi::CStr s);
  Box(Box&& o) noexcept : ptr_(o.ptr_), len_(o.len_) { o.ptr_ = nullptr, o.len_ = 0; }
  Box& operator=(Box&& o) noexcept;
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;
  ~Box();
  Box clone() const { return from(**this); }

  ffi::CStr operator*() const&& = delete;  // a view into a temporary Box would dangle
  // A view of the string (terminator included); it borrows the Box.
  ffi::CStr operator*() const& KTL_LIFETIME_BOUND {
    return ffi::CStr::from_bytes_with_nul_unchecked(Slice<const u8>(ptr_, len_));
  }
  // The same view as operator*.
  ffi::CStr as_c_str() const& KTL_LIFETIME_BOUND { return **this; }
  ffi::CStr as_c_str(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Back to a CString, reusing the allocation.
  ffi::CString into_c_string() &&;
  ffi::CString into_c_string(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

 private:
  friend class ffi::CString;
  Box(u8* p, usize n) : ptr_(p), len_(n) {}
  u8* ptr_;
  usize len_;  // n+1
};

}  // namespace ktl

namespace ktl::ffi {

// An owned NUL-terminated byte string without interior NULs.
class KTL_API CString {
 public:
  // The empty C string: a one-byte allocation holding 0.
  CString();
  // Copies `bytes` into an allocation of exactly n+1 bytes and terminates
  // it; NulError (position, the copied bytes) when they contain a 0.
  static Result<CString, NulError> create(Slice<const u8> bytes);
  static Result<CString, NulError> create(str text) { return create(Slice<const u8>(text.as_ptr(), text.len())); }
  // Takes a buffer that ends in its only 0 (shrunk to its length); the
  // error gives the buffer back with the interior-NUL or not-terminated kind.
  static Result<CString, FromVecWithNulError> from_vec_with_nul(Vec<u8>&& bytes);
  // The caller guarantees `bytes` holds no 0; appends the terminator.
  static CString from_vec_unchecked(Vec<u8>&& bytes);
  // The caller guarantees `bytes` ends in its only 0.
  static CString from_vec_with_nul_unchecked(Vec<u8>&& bytes);
  // Takes back a pointer from into_raw (its length is found with strlen).
  static CString from_raw(char* p);
  // A copy of `s`.
  static CString from(CStr s);

  CString(CString&& o) noexcept = default;
  // Clears the first byte of the old buffer (so stale pointers read ""), then
  // takes over `o`'s buffer. A moved-from CString holds no buffer: only
  // destroy it or assign to it.
  CString& operator=(CString&& o) noexcept;
  CString(const CString&) = delete;
  CString& operator=(const CString&) = delete;
  // Clears the first byte before freeing, so stale pointers read "".
  ~CString();
  // A deep copy.
  CString clone() const { return from(as_c_str()); }
  // Copies this string into `target`, reusing its buffer.
  void clone_into(CString& target) const;

  // A view of the string (terminator included); views and pointers borrow
  // the CString and are invalidated when it changes or is destroyed.
  CStr as_c_str() const& KTL_LIFETIME_BOUND {
    return CStr::from_bytes_with_nul_unchecked(Slice<const u8>(inner_.as_ptr(), inner_.len()));
  }
  CStr as_c_str(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Converts to a view, as as_c_str.
  operator CStr() const KTL_LIFETIME_BOUND { return as_c_str(); }
  // The NUL-terminated bytes, for C.
  const char* as_ptr() const& KTL_LIFETIME_BOUND { return reinterpret_cast<const char*>(inner_.as_ptr()); }
  const char* as_ptr(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // The length without the terminator; O(1).
  usize count_bytes() const { return inner_.len() - 1; }
  // No bytes before the terminator.
  bool is_empty() const { return inner_.len() <= 1; }
  // The bytes without the terminator.
  Slice<const u8> as_bytes() const& KTL_LIFETIME_BOUND { return Slice<const u8>(inner_.as_ptr(), inner_.len() - 1); }
  Slice<const u8> as_bytes(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // The bytes with the terminator.
  Slice<const u8> as_bytes_with_nul() const& KTL_LIFETIME_BOUND { return inner_.as_slice(); }
  Slice<const u8> as_bytes_with_nul(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Text view; Utf8Error when the bytes are not UTF-8.
  Result<str, Utf8Error> to_str() const& KTL_LIFETIME_BOUND { return as_c_str().to_str(); }
  Result<str, Utf8Error> to_str(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // The text, borrowed when UTF-8, else repaired (U+FFFD per broken
  // sequence) into a new String.
  CowStr to_string_lossy() const& KTL_LIFETIME_BOUND { return String::from_utf8_lossy(as_bytes()); }
  // From a temporary the result owns its text (the buffer itself when UTF-8).
  CowStr to_string_lossy() && { return CowStr(String::from_utf8_lossy_owned(std::move(*this).into_bytes())); }

  // The same allocation as a boxed C string.
  Box<CStr> into_boxed_c_str() &&;
  Box<CStr> into_boxed_c_str(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // Gives up the allocation to C; from_raw takes it back.
  char* into_raw() &&;
  char* into_raw(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // The buffer without (length n) or with (length n+1) the terminator.
  Vec<u8> into_bytes() &&;
  Vec<u8> into_bytes(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  Vec<u8> into_bytes_with_nul() &&;
  Vec<u8> into_bytes_with_nul(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // The bytes as a String, reusing the allocation; IntoStringError (this
  // CString and the Utf8Error) when they are not UTF-8.
  Result<String, IntoStringError> into_string() &&;
  Result<String, IntoStringError> into_string(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

  friend bool operator==(const CString& a, const CString& b) { return a.as_c_str() == b.as_c_str(); }
  friend std::strong_ordering operator<=>(const CString& a, const CString& b) {
    return a.as_c_str() <=> b.as_c_str();
  }

 private:
  friend class Box<CStr>;
  explicit CString(Vec<u8>&& with_nul) : inner_(std::move(with_nul)) {}
  Vec<u8> inner_;  // length n+1 == capacity, last byte 0
};

// CString::into_string found bytes that are not UTF-8: the C string, given
// back whole, and the validator's error.
class KTL_API IntoStringError {
 public:
  // Takes the C string and the validator's error.
  IntoStringError(CString&& inner, Utf8Error error) : inner_(std::move(inner)), error_(error) {}
  // Consumes the error and gives the C string back.
  CString into_cstring() && { return std::move(inner_); }
  CString into_cstring(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // The C string, borrowed.
  const CString& as_cstring() const& KTL_LIFETIME_BOUND { return inner_; }
  const CString& as_cstring(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Where the bytes stop being UTF-8, and why.
  Utf8Error utf8_error() const { return error_; }
  friend bool operator==(const IntoStringError& a, const IntoStringError& b) {
    return a.inner_ == b.inner_ && a.error_ == b.error_;
  }

 private:
  CString inner_;
  Utf8Error error_;
};

// An owned copy of a borrowed C string.
inline CString to_owned(CStr s) { return CString::from(s); }

// A boxed copy of a borrowed C string.
inline Box<CStr> to_boxed(CStr s) { return Box<CStr>::from(s); }
// CStr::to_string_lossy: the bytes before the terminator as text, borrowed
// when they are UTF-8, else a String with one U+FFFD per broken sequence.
inline CowStr to_string_lossy(CStr s) { return String::from_utf8_lossy(s.to_bytes()); }

}  // namespace ktl::ffi

namespace ktl::fmt {
template <>
struct Debug<Box<ffi::CStr>> {
  static Result fmt(const Box<ffi::CStr>& s, Formatter& f) { return ffi::debug_c_bytes((*s).to_bytes(), f); }
};
template <>
struct Debug<ffi::CString> {
  static Result fmt(const ffi::CString& s, Formatter& f) { return ffi::debug_c_bytes(s.as_bytes(), f); }
};
// "C string contained non-utf8 bytes"
template <>
struct KTL_API Display<ffi::IntoStringError> {
  static Result fmt(const ffi::IntoStringError& e, Formatter& f);
};
// IntoStringError { inner: "..", error: Utf8Error { .. } }
template <>
struct KTL_API Debug<ffi::IntoStringError> {
  static Result fmt(const ffi::IntoStringError& e, Formatter& f);
};
template <>
struct KTL_API Display<ffi::NulError> {
  static Result fmt(const ffi::NulError& e, Formatter& f);
};
template <>
struct KTL_API Debug<ffi::NulError> {
  static Result fmt(const ffi::NulError& e, Formatter& f);
};
template <>
struct KTL_API Display<ffi::FromVecWithNulError> {
  static Result fmt(const ffi::FromVecWithNulError& e, Formatter& f);
};
template <>
struct KTL_API Debug<ffi::FromVecWithNulError> {
  static Result fmt(const ffi::FromVecWithNulError& e, Formatter& f);
};
}  // namespace ktl::fmt
