#include "ktl/system/ffi/os_str.hpp"

#include <cstring>

#include "ktl/heap/alloc.hpp"

namespace ktl::ffi {

OsString OsString::from(OsStr s) { return OsString(s.as_inner().to_owned()); }

void OsString::truncate(usize len, Location loc) { inner_.truncate(len, loc); }

OsString OsStr::to_os_string() const { return OsString::from(*this); }

OsString OsStr::to_ascii_lowercase() const { return OsString::from_inner(inner_.to_ascii_lowercase()); }

OsString OsStr::to_ascii_uppercase() const { return OsString::from_inner(inner_.to_ascii_uppercase()); }

OsStr OsStr::slice_encoded_bytes(usize start, usize end, Location loc) const {
  inner_.check_public_boundary(start, loc);
  // In the bytes 61 C3 A9, an end of 2 panics here because it would split the two-byte character.
  inner_.check_public_boundary(end, loc);
  return from_bytes(inner_.as_bytes().slice(start, end, loc));
}

Result<String, OsString> OsString::into_string() && {
  auto r = std::move(inner_).into_string();
  if (r.is_ok()) return Ok(std::move(r).unwrap_unchecked());
  return Err(OsString(std::move(r).unwrap_err_unchecked()));
}

Box<OsStr> OsString::into_boxed_os_str() && {
  Vec<u8> v = std::move(inner_).into_vec();
  v.shrink_to_fit();  // a zero length frees the buffer
  usize len, cap;
  u8* p = v.into_raw_parts(&len, &cap);
  if (len == 0) return Box<OsStr>();
  return Box<OsStr>::from_raw_parts(p, len);
}

void OsString::make_ascii_lowercase() {
  Vec<u8>& v = inner_.as_mut_vec();
  // 0x41 becomes 0x61; bytes from 0x80 up never match, so multi-byte characters stay intact.
  for (u8& b : v)
    if (b >= 'A' && b <= 'Z') b = static_cast<u8>(b + 0x20);
}

void OsString::make_ascii_uppercase() {
  Vec<u8>& v = inner_.as_mut_vec();
  for (u8& b : v)
    if (b >= 'a' && b <= 'z') b = static_cast<u8>(b - 0x20);
}

}  // namespace ktl::ffi

namespace ktl {

Box<ffi::OsStr> Box<ffi::OsStr>::from(ffi::OsStr s) {
  usize n = s.len();
  // An empty box holds no allocation, only the placeholder address 1.
  if (n == 0) return Box();
  u8* p = static_cast<u8*>(alloc::exchange_malloc(n, 1));
  std::memcpy(p, s.as_bytes().as_ptr(), n);
  return Box(p, n);
}

Box<ffi::OsStr>& Box<ffi::OsStr>::operator=(Box&& o) noexcept {
  if (this != &o) {
    // The old bytes go first; the check above stops a self-move from freeing its own buffer.
    alloc::box_free(ptr_, len_, 1);
    ptr_ = o.ptr_;
    len_ = o.len_;
    o.release();
  }
  return *this;
}

Box<ffi::OsStr>::~Box() { alloc::box_free(ptr_, len_, 1); }

ffi::OsString Box<ffi::OsStr>::into_os_string() && {
  Vec<u8> v = len_ == 0 ? Vec<u8>() : Vec<u8>::from_raw_parts(ptr_, len_, len_);
  // Without this the destructor would free the buffer the Vec now owns.
  release();
  return ffi::OsString::from_vec(std::move(v));
}

}  // namespace ktl

namespace ktl::ffi {

Option<str> OsStr::to_str() const { return inner_.to_str(); }
Result<str, Utf8Error> OsStr::try_to_str() const { return inner_.try_to_str(); }
bool OsStr::is_ascii() const { return inner_.is_ascii(); }
bool OsStr::eq_ignore_ascii_case(OsStr other) const { return inner_.eq_ignore_ascii_case(other.inner_); }

}  // namespace ktl::ffi

namespace ktl::fmt {

Result Debug<ffi::OsStr>::fmt(const ffi::OsStr& s, Formatter& f) {
  return Debug<sys::os_str::Slice>::fmt(s.as_inner(), f);
}
Result Debug<ffi::OsString>::fmt(const ffi::OsString& s, Formatter& f) {
  return Debug<sys::os_str::Buf>::fmt(s.as_inner(), f);
}
Result Display<ffi::OsStrDisplay>::fmt(const ffi::OsStrDisplay& d, Formatter& f) {
  return Display<sys::os_str::Slice>::fmt(d.os_str().as_inner(), f);
}

}  // namespace ktl::fmt
