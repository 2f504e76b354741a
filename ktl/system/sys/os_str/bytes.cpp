#include "ktl/system/internal/os_str/bytes.hpp"

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/str/lossy.hpp"
#include "ktl/foundation/str/validations.hpp"

namespace ktl::sys::os_str::bytes {

Option<str> Slice::to_str() const { return try_to_str().ok(); }

Result<str, Utf8Error> Slice::try_to_str() const {
  auto r = ::ktl::detail::run_utf8_validation(ptr_, len_);
  if (r.is_err()) return Err(r.err_ref());
  return Ok(str::from_utf8_unchecked(ptr_, len_));
}

Buf Slice::to_owned() const { return Buf::from_vec(Vec<u8>::from_slice(as_bytes())); }

namespace {
Buf map_ascii(const u8* p, usize n, u8 lo, u8 hi, bool to_upper) {
  Vec<u8> v = Vec<u8>::with_capacity(n);
  u8* out = v.spare_ptr();
  for (usize i = 0; i < n; ++i) {
    u8 b = p[i];
    if (b >= lo && b <= hi) b = to_upper ? static_cast<u8>(b - 0x20) : static_cast<u8>(b + 0x20);
    out[i] = b;
  }
  // The length is raised only after the loop has filled all n bytes of spare capacity.
  v.set_len(n);
  return Buf::from_vec(std::move(v));
}
}  // namespace

Buf Slice::to_ascii_lowercase() const { return map_ascii(ptr_, len_, 'A', 'Z', false); }
Buf Slice::to_ascii_uppercase() const { return map_ascii(ptr_, len_, 'a', 'z', true); }

bool Slice::is_ascii() const {
  for (usize i = 0; i < len_; ++i)
    if (ptr_[i] >= 0x80) return false;
  return true;
}

bool Slice::eq_ignore_ascii_case(Slice other) const {
  // Equal lengths also keep the index into `other` in range below.
  if (len_ != other.len_) return false;
  for (usize i = 0; i < len_; ++i) {
    u8 a = ptr_[i], b = other.ptr_[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<u8>(a + 0x20);
    if (b >= 'A' && b <= 'Z') b = static_cast<u8>(b + 0x20);
    if (a != b) return false;
  }
  return true;
}

void Slice::slow_path_check_public_boundary(usize index, Location loc) const {
  // The inline check lets an index past the end through to here; it must stop before the unsigned
  // `len_ - index` can wrap.
  if (index > len_) panicking::panic("mid > len", loc);
  // A valid sequence starting here (or valid text before the first fault)
  // means no UTF-8 character is split.
  usize after = len_ - index < 4 ? len_ - index : 4;
  // Four bytes hold the longest UTF-8 character, and a later one cut by the window is harmless
  // because only the first must be whole. For C3 A9 C3 A9, index 2 passes here; index 1 starts at
  // A9, fails at offset 0, has no two bytes before it, and panics.
  auto r = ::ktl::detail::run_utf8_validation(ptr_ + index, after);
  if (r.is_ok() || r.err_ref().valid_up_to() != 0) return;
  // Otherwise a valid character must end right here.
  for (usize k = 2; k <= 4 && k <= index; ++k)
    if (::ktl::detail::run_utf8_validation(ptr_ + index - k, k).is_ok()) return;
  ktl::panic_at(loc, "byte index {} is not an OsStr boundary", index);
}

Result<String, Buf> Buf::into_string() && {
  if (::ktl::detail::run_utf8_validation(inner_.as_ptr(), inner_.len()).is_err()) return Err(std::move(*this));
  return Ok(String::from_utf8_unchecked(std::move(inner_)));
}

fmt::Result display_lossy(ktl::Slice<const u8> bytes, fmt::Formatter& f) {
  if (bytes.is_empty()) return f.pad("");
  Utf8Chunks chunks(bytes);
  for (Option<Utf8Chunk> c = chunks.next(); c.is_some(); c = chunks.next()) {
    const Utf8Chunk& chunk = c.unwrap_unchecked();
    // An empty invalid part marks the final run. With width 5, 41 FF 42 prints "A", U+FFFD, then
    // "B" padded to 5; text ending in a broken sequence leaves the loop unpadded.
    if (chunk.invalid().is_empty()) return f.pad(chunk.valid());
    KTL_TRY(f.write_str(chunk.valid()));
    KTL_TRY(f.write_char(U'\uFFFD'));
  }
  return Ok();
}

}  // namespace ktl::sys::os_str::bytes

namespace ktl::fmt {

Result Display<sys::os_str::Slice>::fmt(const sys::os_str::Slice& s, Formatter& f) {
  return sys::os_str::bytes::display_lossy(s.as_bytes(), f);
}

Result Debug<sys::os_str::Slice>::fmt(const sys::os_str::Slice& s, Formatter& f) {
  return write_lossy_debug(s.as_bytes(), f);
}

}  // namespace ktl::fmt
