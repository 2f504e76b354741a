/*
 * Builds borrowed C strings from byte slices and prints bytes in a quoted, escaped form. Both
 * checked constructors rest on find_nul: one demands that the first NUL is the last byte, the
 * other cuts the view at it. Neither copies, so the result points into the caller's bytes. The
 * debug form splits its input into valid UTF-8 and invalid runs, so that any byte sequence can be
 * printed.
 */
#include "ktl/foundation/ffi/c_str.hpp"

#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/str/lossy.hpp"
#include "ktl/foundation/str/validations.hpp"

namespace ktl::ffi {

namespace detail {

Option<usize> find_nul(const u8* p, usize n) {
  usize i = 0;
  if (n >= 16) {
    constexpr u64 LO = 0x0101010101010101ull;
    constexpr u64 HI = 0x8080808080808080ull;
    // Steps to an 8-byte boundary, at most seven bytes, so the word loop reads aligned addresses.
    while (i < n && (reinterpret_cast<usize>(p + i) & 7) != 0) {
      if (p[i] == 0) return i;
      ++i;
    }
    while (i + 16 <= n) {
      u64 a, b;
      std::memcpy(&a, p + i, 8);
      std::memcpy(&b, p + i + 8, 8);
      // For each word, (x - LO) & ~x & HI is nonzero exactly when some byte of x is zero. The
      // break leaves i at the start of the 16-byte block, and the byte loop below finds the exact
      // position; it also handles a tail shorter than 16.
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
  // The first NUL must be the last byte. For the four bytes a, 0, b, 0 the search gives p = 1, and
  // 2 != 4 reports an interior NUL at 1.
  if (p + 1 != bytes.len()) return Err(FromBytesWithNulError::interior_nul(p));
  return Ok(from_bytes_with_nul_unchecked(bytes));
}

Result<CStr, FromBytesUntilNulError> CStr::from_bytes_until_nul(Slice<const u8> bytes) {
  Option<usize> nul = detail::find_nul(bytes.as_ptr(), bytes.len());
  if (nul.is_none()) return Err(FromBytesUntilNulError{});
  // The length stops before the NUL, which stays in place right after the view; bytes beyond it
  // are ignored.
  return Ok(CStr(reinterpret_cast<const char*>(bytes.as_ptr()), nul.unwrap_unchecked()));
}

namespace {

fmt::Result hex_byte(u8 b, fmt::Formatter& f) {
  static constexpr char HEX[] = "0123456789abcdef";
  // The high nibble comes first: 0xE9 is written as \xe9.
  char buf[4] = {'\\', 'x', HEX[b >> 4], HEX[b & 15]};
  return f.write_str(str::from_utf8_unchecked(buf, 4));
}

fmt::Result ascii_escape(u8 b, fmt::Formatter& f) {
  switch (b) {
    case '\t': return f.write_str("\\t");
    case '\r': return f.write_str("\\r");
    case '\n': return f.write_str("\\n");
    case '\'': return f.write_str("\\'");
    case '"': return f.write_str("\\\"");
    case '\\': return f.write_str("\\\\");
    default: break;
  }
  if (b >= 0x20 && b < 0x7F) {
    char c = static_cast<char>(b);
    return f.write_str(str::from_utf8_unchecked(&c, 1));
  }
  return hex_byte(b, f);
}

}  // namespace

fmt::Result debug_c_bytes(Slice<const u8> bytes, fmt::Formatter& f) {
  KTL_TRY(f.write_str("\""));
  Utf8Chunks chunks(bytes);
  for (Option<Utf8Chunk> c = chunks.next(); c.is_some(); c = chunks.next()) {
    str valid = c.unwrap_unchecked().valid();
    const u8* it = valid.begin();
    while (it != valid.end()) {
      char32_t ch = str_detail::next_code_point(it, valid.end()).unwrap_unchecked();
      // NUL is taken out before ascii_escape, which would print it as \x00.
      if (ch == 0) {
        KTL_TRY(f.write_str("\\0"));
      } else if (ch < 0x80) {
        KTL_TRY(ascii_escape(static_cast<u8>(ch), f));
      } else {
        // All options are on for every character, so a combining mark such as U+0301 is escaped
        // wherever it stands.
        char_::EscapeDebug e = char_::escape_debug_ext(ch, char_::EscapeDebugExtArgs{});
        KTL_TRY(f.write_str(e.as_str()));
      }
    }
    // Each chunk's invalid bytes follow its valid text, so the output keeps the input order.
    for (u8 b : c.unwrap_unchecked().invalid()) KTL_TRY(hex_byte(b, f));
  }
  return f.write_str("\"");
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
