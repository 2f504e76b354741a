// OsString and OsStr: the byte strings the kernel hands out (file names,
// arguments, environment entries), UTF-8 or not.
//
//   ktl::ffi::OsString name = ktl::ffi::OsString::from("report");
//   name.push(ktl::ffi::OsStr(".txt"));
//   ktl::Option<ktl::str> text = name.as_os_str().to_str();   // Some("report.txt")
//   ktl::println("{}", name.as_os_str().display()); // lossy: U+FFFD for broken sequences
//   ktl::format("{:?}", name);            // "\"report.txt\""
//   name.truncate(6);                     // panics inside a UTF-8 sequence
//   ktl::Box<ktl::ffi::OsStr> b = std::move(name).into_boxed_os_str();
#pragma once
#include <compare>
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/panicking/location.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/str/error.hpp"
#include "ktl/foundation/str/str.hpp"
#include "ktl/heap/box.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/internal/os_str/bytes.hpp"

namespace ktl::ffi {

class OsString;
class OsStrDisplay;

// A borrowed OS string: a length-delimited byte slice (not NUL-terminated).
class KTL_API OsStr {
 public:
  constexpr OsStr() = default;
  // OsStr::new: the bytes of a text.
  OsStr(str s) : inner_(sys::os_str::Slice::from_str(s)) {}
  // C++ character data, any bytes (see ktl/foundation/str/c_chars.hpp): a C
  // string up to its NUL, a character buffer up to its first NUL, the bytes
  // of a std::string or std::string_view. Literals come through str (UTF-8)
  // or from_literal (any bytes).
  template <class P>
    requires ktl::detail::c_char_pointer<P>
  OsStr(P&& p) : OsStr(from_bytes(ktl::detail::c_string_bytes<Slice<const u8>>(p))) {}
  template <usize N>
  OsStr(char (&buf KTL_LIFETIME_BOUND)[N]) : OsStr(from_bytes(ktl::detail::buffer_bytes<Slice<const u8>>(buf))) {}
  template <class S>
    requires ktl::detail::std_string_like<S>
  OsStr(const S& s KTL_LIFETIME_BOUND)
      : OsStr(from_bytes(Slice<const u8>(reinterpret_cast<const u8*>(s.data()), s.size()))) {}
  // The bytes of a string literal (all but the terminator), or of a C++ string
  // view as they are; the source must outlive the OsStr.
  template <usize N>
  static OsStr from_literal(const char (&lit)[N]) {
    return from_bytes(ktl::detail::literal_bytes<Slice<const u8>>(lit));
  }
  // A std::string_view (or what converts to one), complete where called.
  template <class SV = ktl::detail::StdStringView>
  static OsStr from_sv(std::type_identity_t<SV> sv) {
    return from_bytes(Slice<const u8>(reinterpret_cast<const u8*>(sv.data()), sv.size()));
  }
  // The bytes as they are (on Linux any bytes form an OS string).
  static OsStr from_bytes(Slice<const u8> b) { return OsStr(sys::os_str::Slice::from_bytes(b)); }
  static OsStr from_encoded_bytes_unchecked(Slice<const u8> b) { return from_bytes(b); }
  static OsStr from_inner(sys::os_str::Slice s) { return OsStr(s); }

  // The bytes, borrowed (the encoded bytes are the bytes themselves on
  // Linux).
  Slice<const u8> as_bytes() const { return inner_.as_bytes(); }
  Slice<const u8> as_encoded_bytes() const { return inner_.as_bytes(); }
  // The internal slice.
  const sys::os_str::Slice& as_inner() const { return inner_; }
  // Length in bytes.
  usize len() const { return inner_.len(); }
  // No bytes at all.
  bool is_empty() const { return inner_.is_empty(); }

  // The text when the bytes are UTF-8, else None.
  Option<str> to_str() const;
  // The text, or the Utf8Error of the first broken sequence.
  Result<str, Utf8Error> try_to_str() const;
  // The text, borrowed when UTF-8, else a new String with each broken
  // sequence replaced by U+FFFD.
  CowStr to_string_lossy() const { return inner_.to_string_lossy(); }
  // An owned copy.
  OsString to_os_string() const;
  // Copies of exactly len() bytes with only the ASCII letters mapped.
  OsString to_ascii_lowercase() const;
  OsString to_ascii_uppercase() const;
  // Whether every byte is ASCII.
  bool is_ascii() const;
  // Equality with ASCII letters compared case-insensitively.
  bool eq_ignore_ascii_case(OsStr other) const;
  // Bytes [start, end); both ends must be OS-string boundaries (panics as
  // OsString::truncate), the range in order.
  OsStr slice_encoded_bytes(usize start, usize end, Location loc = Location::caller()) const;
  // A Display adapter showing the bytes lossily.
  OsStrDisplay display() const;

  friend bool operator==(OsStr a, OsStr b) { return a.inner_ == b.inner_; }
  friend bool operator==(OsStr a, str b) { return a.inner_ == sys::os_str::Slice::from_str(b); }
  friend std::strong_ordering operator<=>(OsStr a, OsStr b) { return a.inner_ <=> b.inner_; }

 private:
  explicit OsStr(sys::os_str::Slice s) : inner_(s) {}
  sys::os_str::Slice inner_;
};

// The adapter returned by OsStr::display.
class KTL_API OsStrDisplay {
 public:
  // Borrows `s`; os_str gives it back.
  explicit OsStrDisplay(OsStr s) : s_(s) {}
  OsStr os_str() const { return s_; }

 private:
  OsStr s_;
};

inline OsStrDisplay OsStr::display() const { return OsStrDisplay(*this); }

// An owned OS string: a growable byte buffer holding any bytes.
class KTL_API OsString final : public fmt::Write {
 public:
  OsString() = default;
  // An empty string with room for `n` bytes, or a copy of a text or an OS
  // string (allocated to exactly its length).
  static OsString with_capacity(usize n) { return OsString(sys::os_str::Buf::with_capacity(n)); }
  static OsString from(str s) { return from(OsStr(s)); }
  static OsString from(OsStr s);
  // Takes the String's buffer without copying.
  static OsString from(String&& s) { return OsString(sys::os_str::Buf::from_string(std::move(s))); }
  static OsString from_vec(Vec<u8>&& v) { return OsString(sys::os_str::Buf::from_vec(std::move(v))); }
  static OsString from_encoded_bytes_unchecked(Vec<u8>&& v) { return from_vec(std::move(v)); }
  static OsString from_inner(sys::os_str::Buf&& b) { return OsString(std::move(b)); }
  OsString(OsString&&) noexcept = default;
  OsString& operator=(OsString&&) noexcept = default;
  OsString(const OsString&) = delete;
  OsString& operator=(const OsString&) = delete;
  // A deep copy.
  OsString clone() const { return OsString(inner_.clone()); }
  ~OsString() = default;

  // Views of the bytes borrow this OsString: not from a temporary one.
  OsStr as_os_str() const& KTL_LIFETIME_BOUND { return OsStr::from_inner(inner_.as_slice()); }
  OsStr as_os_str(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Open to temporaries, so that a function taking OsStr accepts one.
  operator OsStr() const KTL_LIFETIME_BOUND { return as_os_str(); }
  // The internal buffer, borrowed.
  const sys::os_str::Buf& as_inner() const& KTL_LIFETIME_BOUND { return inner_; }
  const sys::os_str::Buf& as_inner(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // The text when the bytes are UTF-8, else None.
  Option<str> to_str() const& KTL_LIFETIME_BOUND { return as_os_str().to_str(); }
  Option<str> to_str(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // The text, borrowed when UTF-8, else a new String with each broken
  // sequence replaced by U+FFFD. From a temporary the result owns its text
  // (the buffer itself when it is UTF-8).
  CowStr to_string_lossy() const& KTL_LIFETIME_BOUND { return as_os_str().to_string_lossy(); }
  CowStr to_string_lossy() && { return CowStr(String::from_utf8_lossy_owned(std::move(*this).into_vec())); }
  // A Display adapter showing the bytes lossily; it borrows the string.
  OsStrDisplay display() const& KTL_LIFETIME_BOUND { return as_os_str().display(); }
  OsStrDisplay display(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Consumes the string: its internal buffer, or its bytes (the same as the
  // encoded bytes), without a copy.
  sys::os_str::Buf into_inner() && { return std::move(inner_); }
  sys::os_str::Buf into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  Vec<u8> into_vec() && { return std::move(inner_).into_vec(); }
  Vec<u8> into_vec(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  Vec<u8> into_encoded_bytes() && { return std::move(*this).into_vec(); }
  Vec<u8> into_encoded_bytes(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // The bytes as a String (reusing the buffer), or this OsString unchanged.
  Result<String, OsString> into_string() &&;
  Result<String, OsString> into_string(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // The buffer shrunk to its length (no allocation when empty), boxed.
  Box<OsStr> into_boxed_os_str() &&;
  Box<OsStr> into_boxed_os_str(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

  // Length in bytes; no bytes at all; the bytes allocated.
  usize len() const { return inner_.len(); }
  bool is_empty() const { return inner_.len() == 0; }
  usize capacity() const { return inner_.capacity(); }
  // Appends the bytes of `s`.
  void push(OsStr s) { inner_.push_slice(s.as_inner()); }
  // Removes all bytes and keeps the capacity.
  void clear() { inner_.clear(); }
  // Room for `n` more bytes (amortised growth for reserve, exactly for
  // reserve_exact); panics "capacity overflow" past isize::MAX bytes, and an
  // allocator failure goes to handle_alloc_error. The try_ forms return either
  // as a TryReserveError with the string unchanged.
  void reserve(usize n) { inner_.reserve(n); }
  void reserve_exact(usize n) { inner_.reserve_exact(n); }
  Result<void, collections::TryReserveError> try_reserve(usize n) { return inner_.try_reserve(n); }
  Result<void, collections::TryReserveError> try_reserve_exact(usize n) { return inner_.try_reserve_exact(n); }
  // Reallocates to exactly the length (frees the buffer when empty).
  void shrink_to_fit() { inner_.shrink_to_fit(); }
  // Cuts to `len` bytes. Panics "mid > len" beyond the end and "byte index "
  // len " is not an OsStr boundary" where the cut would split a UTF-8
  // character or fall between two non-ASCII bytes that are not UTF-8.
  void truncate(usize len, Location loc = Location::caller());
  // Maps the ASCII letters in place; other bytes stay.
  void make_ascii_lowercase();
  void make_ascii_uppercase();

  // A text sink: appends the UTF-8 bytes, never fails.
  fmt::Result write_str(str s) override {
    inner_.push_str(s);
    return Ok();
  }

  friend bool operator==(const OsString& a, const OsString& b) { return a.as_os_str() == b.as_os_str(); }
  friend bool operator==(const OsString& a, OsStr b) { return a.as_os_str() == b; }
  friend bool operator==(const OsString& a, str b) { return a.as_os_str() == b; }
  friend std::strong_ordering operator<=>(const OsString& a, const OsString& b) {
    return a.as_os_str() <=> b.as_os_str();
  }

 private:
  explicit OsString(sys::os_str::Buf&& b) : inner_(std::move(b)) {}
  sys::os_str::Buf inner_;
};

}  // namespace ktl::ffi

namespace ktl {

// Box<OsStr>: an owned OS string of exactly its length (no spare capacity).
template <>
class KTL_API Box<ffi::OsStr> {
 public:
  // The empty boxed OS string (no allocation).
  Box() : ptr_(reinterpret_cast<u8*>(1)), len_(0) {}
  // A copy of `s` in an allocation of exactly its length.
  static Box from(ffi::OsStr s);
  // Adopts `len` bytes at `ptr` allocated with exactly that size (align 1).
  static Box from_raw_parts(u8* ptr, usize len) { return Box(ptr, len); }
  Box(Box&& o) noexcept : ptr_(o.ptr_), len_(o.len_) { o.release(); }
  Box& operator=(Box&& o) noexcept;
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;
  ~Box();
  // A deep copy.
  Box clone() const { return from(**this); }

  ffi::OsStr operator*() const&& = delete;  // a view into a temporary Box would dangle
  // A view of the bytes; it borrows the Box. as_os_str is the same.
  ffi::OsStr operator*() const& KTL_LIFETIME_BOUND { return ffi::OsStr::from_bytes(Slice<const u8>(ptr_, len_)); }
  ffi::OsStr as_os_str() const& KTL_LIFETIME_BOUND { return **this; }
  ffi::OsStr as_os_str(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Length in bytes.
  usize len() const { return len_; }
  // The bytes as an OsString, reusing the allocation.
  ffi::OsString into_os_string() &&;
  ffi::OsString into_os_string(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

 private:
  Box(u8* p, usize n) : ptr_(p), len_(n) {}
  void release() {
    ptr_ = reinterpret_cast<u8*>(1);
    len_ = 0;
  }
  u8* ptr_;
  usize len_;
};

}  // namespace ktl

namespace ktl::fmt {
// The lossy debug form: valid text escaped, broken bytes as \xHH.
template <>
struct KTL_API Debug<ffi::OsStr> {
  static Result fmt(const ffi::OsStr& s, Formatter& f);
};
template <>
struct KTL_API Debug<ffi::OsString> {
  static Result fmt(const ffi::OsString& s, Formatter& f);
};
template <>
struct KTL_API Debug<Box<ffi::OsStr>> {
  static Result fmt(const Box<ffi::OsStr>& b, Formatter& f) { return Debug<ffi::OsStr>::fmt(*b, f); }
};
// Lossy text: padding applies to the whole text when it is UTF-8, otherwise
// only to its last valid run.
template <>
struct KTL_API Display<ffi::OsStrDisplay> {
  static Result fmt(const ffi::OsStrDisplay& d, Formatter& f);
};
// The same as the OS string's debug form.
template <>
struct KTL_API Debug<ffi::OsStrDisplay> {
  static Result fmt(const ffi::OsStrDisplay& d, Formatter& f) { return Debug<ffi::OsStr>::fmt(d.os_str(), f); }
};
}  // namespace ktl::fmt
