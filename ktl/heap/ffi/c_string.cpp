/*
 * Builds owned C strings from slices, vectors and raw pointers, and turns them back into those
 * forms or into boxes and text. The checking constructors look for a 0 and hand the bytes back in
 * the error; the unchecked ones rely on their caller. A raw pointer or a box drops the buffer's
 * capacity, so construction keeps capacity equal to length, terminator included, and the block can
 * later be freed by length alone. The formatters at the end print the error types.
 */
#include "ktl/heap/ffi/c_string.hpp"

#include <cstring>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/str/validations.hpp"

namespace ktl::ffi {

CString::CString() {
  inner_ = Vec<u8>::with_capacity(1);
  inner_.push(0);
}

CString& CString::operator=(CString&& o) noexcept {
  if (this != &o) {
    // Move assignment drops the old buffer without running this class's destructor, so the
    // destructor's clearing is repeated here, before the move.
    if (inner_.len() != 0) inner_.as_mut_ptr()[0] = 0;
    inner_ = std::move(o.inner_);
  }
  return *this;
}

CString::~CString() {
  if (inner_.len() != 0) inner_.as_mut_ptr()[0] = 0;
}

Result<CString, NulError> CString::create(Slice<const u8> bytes) {
  // One allocation: the terminator fits without growing.
  Vec<u8> buf = Vec<u8>::with_capacity(bytes.len() + 1);
  buf.extend_from_slice(bytes);
  Option<usize> nul = detail::find_nul(buf.as_ptr(), buf.len());
  if (nul.is_some()) return Err(NulError(nul.unwrap_unchecked(), std::move(buf)));
  buf.push(0);
  return Ok(CString(std::move(buf)));
}

Result<CString, FromVecWithNulError> CString::from_vec_with_nul(Vec<u8>&& bytes) {
  Option<usize> nul = detail::find_nul(bytes.as_ptr(), bytes.len());
  if (nul.is_none())
    return Err(FromVecWithNulError(FromVecWithNulError::Kind::NotNulTerminated, 0, std::move(bytes)));
  usize p = nul.unwrap_unchecked();
  // The first 0 must be the last byte: with length 4 and a 0 at index 1, 2 differs from 4 and the
  // kind is InteriorNul. An empty vector has no 0 and has already returned NotNulTerminated.
  if (p + 1 != bytes.len())
    return Err(FromVecWithNulError(FromVecWithNulError::Kind::InteriorNul, p, std::move(bytes)));
  return Ok(from_vec_with_nul_unchecked(std::move(bytes)));
}

CString CString::from_vec_unchecked(Vec<u8>&& bytes) {
  // Asking for exactly one more byte avoids the doubling of an ordinary push; room that was
  // already spare goes in the shrink below.
  bytes.reserve_exact(1);
  bytes.push(0);
  bytes.shrink_to_fit();
  return CString(std::move(bytes));
}

CString CString::from_vec_with_nul_unchecked(Vec<u8>&& bytes) {
  bytes.shrink_to_fit();
  return CString(std::move(bytes));
}

// The allocation size is rebuilt from the text, so C code must not have moved the first 0:
// shortening hello to hi in place would give 3 where the block has 6 bytes.
CString CString::from_raw(char* p) {
  usize n = std::strlen(p) + 1;
  return CString(Vec<u8>::from_raw_parts(reinterpret_cast<u8*>(p), n, n));
}

CString CString::from(CStr s) {
  Slice<const u8> b = s.to_bytes_with_nul();
  Vec<u8> buf = Vec<u8>::with_capacity(b.len());
  buf.extend_from_slice(b);
  return CString(std::move(buf));
}

void CString::clone_into(CString& target) const {
  if (&target == this) return;
  Vec<u8>& t = target.inner_;
  t.clear();
  t.reserve_exact(inner_.len());
  t.extend_from_slice(inner_.as_slice());
  // A longer old target leaves spare capacity, which must go before the string can become a raw
  // pointer or a box.
  t.shrink_to_fit();
}

char* CString::into_raw() && {
  usize len, cap;
  u8* p = inner_.into_raw_parts(&len, &cap);
  return reinterpret_cast<char*>(p);
}

Vec<u8> CString::into_bytes() && {
  Vec<u8> v = std::move(inner_);
  v.set_len(v.len() - 1);
  return v;
}

Vec<u8> CString::into_bytes_with_nul() && { return std::move(inner_); }

Result<String, IntoStringError> CString::into_string() && {
  auto r = ::ktl::detail::run_utf8_validation(inner_.as_ptr(), inner_.len() - 1);
  if (r.is_err()) return Err(IntoStringError(std::move(*this), r.err_ref()));
  return Ok(String::from_utf8_unchecked(std::move(*this).into_bytes()));
}

Box<CStr> CString::into_boxed_c_str() && {
  usize len, cap;
  u8* p = inner_.into_raw_parts(&len, &cap);
  return Box<CStr>(p, len);
}

}  // namespace ktl::ffi

namespace ktl {

Box<ffi::CStr>::Box() : ptr_(static_cast<u8*>(alloc::exchange_malloc(1, 1))), len_(1) { ptr_[0] = 0; }

Box<ffi::CStr> Box<ffi::CStr>::from(ffi::CStr s) {
  usize n = s.count_bytes() + 1;
  u8* p = static_cast<u8*>(alloc::exchange_malloc(n, 1));
  std::memcpy(p, s.as_ptr(), n);
  return Box(p, n);
}

Box<ffi::CStr>& Box<ffi::CStr>::operator=(Box&& o) noexcept {
  if (this != &o) {
    if (ptr_ != nullptr) alloc::box_free(ptr_, len_, 1);
    ptr_ = o.ptr_;
    len_ = o.len_;
    o.ptr_ = nullptr;
    o.len_ = 0;
  }
  return *this;
}

Box<ffi::CStr>::~Box() {
  if (ptr_ != nullptr) alloc::box_free(ptr_, len_, 1);
}

ffi::CString Box<ffi::CStr>::into_c_string() && {
  // The box's length serves as capacity too, and clearing the pointer afterwards keeps the
  // destructor from freeing a block the vector now owns.
  Vec<u8> v = Vec<u8>::from_raw_parts(ptr_, len_, len_);
  ptr_ = nullptr;
  len_ = 0;
  return ffi::CString(std::move(v));
}

}  // namespace ktl

namespace ktl::fmt {

Result Display<ffi::IntoStringError>::fmt(const ffi::IntoStringError&, Formatter& f) {
  return f.write_str("C string contained non-utf8 bytes");
}

Result Debug<ffi::IntoStringError>::fmt(const ffi::IntoStringError& e, Formatter& f) {
  Utf8Error err = e.utf8_error();
  return f.debug_struct_field2_finish("IntoStringError", "inner", e.as_cstring(), "error", err);
}

Result Display<ffi::NulError>::fmt(const ffi::NulError& e, Formatter& f) {
  return ktl::write(f, "nul byte found in provided data at position: {}", e.nul_position());
}

Result Debug<ffi::NulError>::fmt(const ffi::NulError& e, Formatter& f) {
  usize pos = e.nul_position();
  Slice<const u8> bytes = e.as_bytes();
  return f.debug_tuple_field2_finish("NulError", pos, bytes);
}

Result Display<ffi::FromVecWithNulError>::fmt(const ffi::FromVecWithNulError& e, Formatter& f) {
  // position() holds a value only for InteriorNul, so the unchecked unwrap must stay under this
  // test.
  if (e.kind() == ffi::FromVecWithNulError::Kind::InteriorNul)
    return ktl::write(f, "data provided contains an interior nul byte at pos {}",
                      e.position().unwrap_unchecked());
  return f.write_str("data provided is not nul terminated");
}

namespace {
// Lets the kind print as a nested value with its position, such as InteriorNul(1), inside the
// struct output. It borrows the error, which must outlive it.
struct VecKind {
  const ffi::FromVecWithNulError* e;
};
}  // namespace

template <>
struct Debug<VecKind> {
  static Result fmt(const VecKind& k, Formatter& f) {
    if (k.e->kind() == ffi::FromVecWithNulError::Kind::InteriorNul)
      return f.debug_tuple_field1_finish("InteriorNul", k.e->position().unwrap_unchecked());
    return f.write_str("NotNulTerminated");
  }
};

Result Debug<ffi::FromVecWithNulError>::fmt(const ffi::FromVecWithNulError& e, Formatter& f) {
  VecKind kind{&e};
  Slice<const u8> bytes = e.as_bytes();
  return f.debug_struct_field2_finish("FromVecWithNulError", "error_kind", kind, "bytes", bytes);
}

}  // namespace ktl::fmt
