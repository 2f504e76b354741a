#include "ktl/foundation/ffi/c_str.hpp"

#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/fmt/format_string.hpp"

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

namespace {

// Length of the valid UTF-8 sequence at p[0..n), 0 when it is broken; on a
// break, `*consumed` is the number of bytes of the broken sequence (1..3).
usize valid_sequence(const u8* p, usize n, usize* consumed) {
  u8 b = p[0];
  usize w = b < 0x80 ? 1 : b < 0xC2 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 0;
  *consumed = 1;
  if (w <= 1) return w;
  u8 lo = 0x80, hi = 0xBF;
  if (b == 0xE0) lo = 0xA0;
  else if (b == 0xED) hi = 0x9F;
  else if (b == 0xF0) lo = 0x90;
  else if (b == 0xF4) hi = 0x8F;
  for (usize k = 1; k < w; ++k) {
    if (k >= n) return 0;
    u8 c = p[k];
    if (k == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) return 0;
    *consumed = k + 1;
  }
  return w;
}

char32_t decode(const u8* p, usize w) {
  switch (w) {
    case 1: return p[0];
    case 2: return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
}

fmt::Result hex_byte(u8 b, fmt::Formatter& f) {
  static constexpr char HEX[] = "0123456789abcdef";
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
  const u8* p = bytes.as_ptr();
  usize n = bytes.len(), i = 0;
  while (i < n) {
    usize consumed;
    usize w = valid_sequence(p + i, n - i, &consumed);
    if (w == 0) {
      for (usize k = 0; k < consumed; ++k) KTL_TRY(hex_byte(p[i + k], f));
      i += consumed;
      continue;
    }
    if (w == 1) {
      if (p[i] == 0) KTL_TRY(f.write_str("\\0"));
      else KTL_TRY(ascii_escape(p[i], f));
    } else {
      char_::EscapeDebug e = char_::escape_debug_ext(decode(p + i, w), char_::EscapeDebugExtArgs{});
      KTL_TRY(f.write_str(e.as_str()));
    }
    i += w;
  }
  return f.write_str("\"");
}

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
