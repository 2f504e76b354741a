#include "ktl/heap/ffi/c_string.hpp"

#include <cstring>

#include "ktl/foundation/fmt/format_string.hpp"

namespace ktl::ffi {

CString::CString() {
  inner_ = Vec<u8>::with_capacity(1);
  inner_.push(0);
}

CString& CString::operator=(CString&& o) noexcept {
  if (this != &o) {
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
  if (p + 1 != bytes.len())
    return Err(FromVecWithNulError(FromVecWithNulError::Kind::InteriorNul, p, std::move(bytes)));
  return Ok(from_vec_with_nul_unchecked(std::move(bytes)));
}

CString CString::from_vec_unchecked(Vec<u8>&& bytes) {
  bytes.reserve_exact(1);
  bytes.push(0);
  bytes.shrink_to_fit();
  return CString(std::move(bytes));
}

CString CString::from_vec_with_nul_unchecked(Vec<u8>&& bytes) {
  bytes.shrink_to_fit();
  return CString(std::move(bytes));
}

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

}  // namespace ktl::ffi

namespace ktl::fmt {

Result Display<ffi::NulError>::fmt(const ffi::NulError& e, Formatter& f) {
  return ktl::write(f, "nul byte found in provided data at position: {}", e.nul_position());
}

Result Debug<ffi::NulError>::fmt(const ffi::NulError& e, Formatter& f) {
  usize pos = e.nul_position();
  Slice<const u8> bytes = e.as_bytes();
  return f.debug_tuple_field2_finish("NulError", pos, bytes);
}

Result Display<ffi::FromVecWithNulError>::fmt(const ffi::FromVecWithNulError& e, Formatter& f) {
  if (e.kind() == ffi::FromVecWithNulError::Kind::InteriorNul)
    return ktl::write(f, "data provided contains an interior nul byte at pos {}",
                      e.position().unwrap_unchecked());
  return f.write_str("data provided is not nul terminated");
}

namespace {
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
