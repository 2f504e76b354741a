#include "ktl/foundation/ffi/c_str.hpp"

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/str/byte_str.hpp"
#include "ktl/foundation/str/validations.hpp"

namespace ktl::ffi {

namespace detail {

Option<usize> find_nul(const u8* p, usize n) {
  usize i = 0;
  if (n >= 16) {
    constexpr u64 LO = 0x0101010101010101ull;
    constexpr u64 HI = 0x8080808080808080ull;
    while (i < n && (reinterpret_cast<usize>(p + i) & 7) != 0) {
      if (p[i] == 0) return i;
      ++i;
    }
    while (i + 16 <= n) {
      u64 a, b;
      std::memcpy(&a, p + i, 8);
      std::memcpy(&b, p + i + 8, 8);
      if ((((a - LO) & ~a) | ((b - LO) & ~b)) & HI) break;
      i += 16;
    }
  }
  for (; i < n; ++i)
    if (p[i] == 0) return i;
  return None;
}

}  // namespace detail

Result<CStr, FromBytesWithNulError> CStr::from_bytes_with_nul(Slice<const u8> bytes) {
  Option<usize> nul = detail::find_nul(bytes.as_ptr(), bytes.len());
  if (nul.is_none()) return Err(FromBytesWithNulError::not_nul_terminated());
  usize p = nul.unwrap_unchecked();
  if (p + 1 != bytes.len()) return Err(FromBytesWithNulError::interior_nul(p));
  return Ok(from_bytes_with_nul_unchecked(bytes));
}

Result<CStr, FromBytesUntilNulError> CStr::from_bytes_until_nul(Slice<const u8> bytes) {
  Option<usize> nul = detail::find_nul(bytes.as_ptr(), bytes.len());
  if (nul.is_none()) return Err(FromBytesUntilNulError{});
  return Ok(CStr(reinterpret_cast<const char*>(bytes.as_ptr()), nul.unwrap_unchecked()));
}

// The byte-string debug form is that of ByteStr.
fmt::Result debug_c_bytes(Slice<const u8> bytes, fmt::Formatter& f) {
  return fmt::Debug<ByteStr>::fmt(ByteStr(bytes), f);
}

Result<str, Utf8Error> CStr::to_str() const { return str::from_utf8(to_bytes()); }

}  // namespace ktl::ffi

namespace ktl::fmt {

Result Display<ffi::FromBytesWithNulError>::fmt(const ffi::FromBytesWithNulError& e, Formatter& f) {
  if (e.kind() == ffi::FromBytesWithNulError::Kind::InteriorNul)
    return ktl::write(f, "data provided contains an interior nul byte at byte position {}",
                      e.position().unwrap_unchecked());
  return f.write_str("data provided is not nul terminated");
}

Result Debug<ffi::FromBytesWithNulError>::fmt(const ffi::FromBytesWithNulError& e, Formatter& f) {
  if (e.kind() == ffi::FromBytesWithNulError::Kind::InteriorNul)
    return f.debug_struct_field1_finish("InteriorNul", "position", e.position().unwrap_unchecked());
  return f.write_str("NotNulTerminated");
}

Result Display<ffi::FromBytesUntilNulError>::fmt(const ffi::FromBytesUntilNulError&, Formatter& f) {
  return f.write_str("data provided does not contain a nul");
}

Result Debug<ffi::FromBytesUntilNulError>::fmt(const ffi::FromBytesUntilNulError&, Formatter& f) {
  return f.debug_tuple_field1_finish("FromBytesUntilNulError", detail::Unit{});
}

}  // namespace ktl::fmt
