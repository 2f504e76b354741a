/*
 * Turns raw bytes and UTF-16 units into String, and shortens existing strings. Strict UTF-8 input
 * is validated before its buffer is taken over, while lossy input is walked in chunks and copied
 * only if a repair is needed. The UTF-16 entry points share one decoding loop, differing in how a
 * unit is fetched and whether a lone surrogate fails. Removals move the length only to character
 * boundaries, so the text stays UTF-8.
 */
#include "ktl/heap/string.hpp"

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/str/lossy.hpp"
#include "ktl/foundation/str/validations.hpp"

namespace ktl {

Result<String, FromUtf8Error> String::from_utf8(Vec<u8>&& bytes) {
  auto r = detail::run_utf8_validation(bytes.as_ptr(), bytes.len());
  // Validation only reads the buffer, so on failure the same bytes move into the error and the
  // caller can recover them.
  if (r.is_err()) return Err(FromUtf8Error(std::move(bytes), std::move(r).unwrap_err_unchecked()));
  return Ok(from_utf8_unchecked(std::move(bytes)));
}

namespace {
const str REPLACEMENT = "\uFFFD";

// Appends the repaired form of the chunks after `first` (whose invalid part
// is non-empty) to `out`.
void push_lossy(String& out, Utf8Chunk first, Utf8Chunks& rest) {
  out.push_str(first.valid());
  out.push_str(REPLACEMENT);
  while (Option<Utf8Chunk> c = rest.next()) {
    out.push_str(c->valid());
    // The last chunk may end cleanly, with an empty invalid part that must not add a replacement.
    if (!c->invalid().is_empty()) out.push_str(REPLACEMENT);
  }
}
}  // namespace

CowStr String::from_utf8_lossy(Slice<const u8> bytes) {
  Utf8Chunks chunks(bytes);
  Option<Utf8Chunk> first = chunks.next();
  if (first.is_none()) return CowStr(str());
  // no invalid part in the first chunk: the whole input is valid
  if (first->invalid().is_empty()) return CowStr(first->valid());
  // The capacity is only a first guess: U+FFFD takes three bytes, so 61 FF 62 grows from three
  // bytes to five.
  String out = with_capacity(bytes.len());
  push_lossy(out, first.unwrap_unchecked(), chunks);
  return CowStr(std::move(out));
}

String String::from_utf8_lossy_owned(Vec<u8>&& bytes) {
  CowStr c = from_utf8_lossy(bytes.as_slice());
  // A borrowed result means nothing needed repair, so the original buffer becomes the String
  // without a copy.
  if (c.is_owned()) return std::move(c).into_owned();
  return from_utf8_unchecked(std::move(bytes));
}

String FromUtf8Error::into_utf8_lossy() && { return String::from_utf8_lossy_owned(std::move(bytes_)); }

namespace {
bool is_high(u16 u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(u16 u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes units from `get(i)` for i < n; unpaired surrogates either fail
// (returns false) or become U+FFFD.
template <class Get>
bool decode_utf16(Get get, usize n, bool lossy, String& out) {
  // Surrogates combine as D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low unit is
  // consumed only after it is recognised, so in D83D 0041 the 0041 is still decoded by the next
  // pass.
  usize i = 0;
  while (i < n) {
    u16 u = get(i++);
    if (u < 0xD800 || u > 0xDFFF) {
      out.push(static_cast<char32_t>(u));
      continue;
    }
    if (is_high(u) && i < n && is_low(get(i))) {
      u16 low = get(i++);
      out.push(static_cast<char32_t>(0x10000 + ((u32(u) - 0xD800) << 10) + (u32(low) - 0xDC00)));
      continue;
    }
    // a low surrogate first, a high one at the end, or a high one followed
    // by anything but a low one (which is then decoded on its own)
    if (!lossy) return false;
    out.push(U'\uFFFD');
  }
  return true;
}

template <bool BigEndian>
u16 unit_at(const u8* p, usize i) {
  // Bytes 00 41 give 0x0041 in big-endian order and 0x4100 in little-endian order. The caller
  // keeps i below half the byte count, so both reads stay in bounds.
  u16 a = p[2 * i], b = p[2 * i + 1];
  return BigEndian ? static_cast<u16>((a << 8) | b) : static_cast<u16>((b << 8) | a);
}

template <bool BigEndian>
Result<String, FromUtf16Error> from_utf16_bytes(Slice<const u8> bytes) {
  if (bytes.len() % 2 != 0) return Err(FromUtf16Error{});
  const u8* p = bytes.as_ptr();
  usize n = bytes.len() / 2;
  String out = String::with_capacity(n);
  if (!decode_utf16([p](usize i) { return unit_at<BigEndian>(p, i); }, n, false, out))
    return Err(FromUtf16Error{});
  return Ok(std::move(out));
}

template <bool BigEndian>
String from_utf16_bytes_lossy(Slice<const u8> bytes) {
  const u8* p = bytes.as_ptr();
  usize n = bytes.len() / 2;
  String out = String::with_capacity(n);
  // The result can be ignored because lossy decoding never returns false. An odd last byte is
  // outside n and is handled afterwards.
  decode_utf16([p](usize i) { return unit_at<BigEndian>(p, i); }, n, true, out);
  if (bytes.len() % 2 != 0) out.push(U'\uFFFD');
  return out;
}
}  // namespace

Result<String, FromUtf16Error> String::from_utf16(Slice<const u16> units) {
  String out = with_capacity(units.len());
  const u16* p = units.as_ptr();
  if (!decode_utf16([p](usize i) { return p[i]; }, units.len(), false, out)) return Err(FromUtf16Error{});
  return Ok(std::move(out));
}

String String::from_utf16_lossy(Slice<const u16> units) {
  String out = with_capacity(units.len());
  const u16* p = units.as_ptr();
  decode_utf16([p](usize i) { return p[i]; }, units.len(), true, out);
  return out;
}

Result<String, FromUtf16Error> String::from_utf16be(Slice<const u8> bytes) { return from_utf16_bytes<true>(bytes); }
Result<String, FromUtf16Error> String::from_utf16le(Slice<const u8> bytes) { return from_utf16_bytes<false>(bytes); }
String String::from_utf16be_lossy(Slice<const u8> bytes) { return from_utf16_bytes_lossy<true>(bytes); }
String String::from_utf16le_lossy(Slice<const u8> bytes) { return from_utf16_bytes_lossy<false>(bytes); }

Option<char32_t> String::pop() {
  const u8* end = vec_.end();
  // The call moves `end` back to the start of the last character, so the new length drops all its
  // bytes: two for é.
  Option<u32> c = detail::next_code_point_reverse(vec_.begin(), end);
  if (c.is_none()) return None;
  vec_.set_len(static_cast<usize>(end - vec_.begin()));
  return static_cast<char32_t>(c.unwrap_unchecked());
}

void String::truncate(usize new_len, Location loc) {
  // A length at or past the end is a no-op and returns before the boundary check.
  if (new_len >= len()) return;
  (void)as_str().slice(0, new_len, loc);  // a boundary, else the slice panic
  vec_.set_len(new_len);
}

// The string keeps its full length until here, so it must outlive the Drain and stay unchanged
// meanwhile. The whole range goes, even if iteration stopped early. Draining [1, 3) of "abcdef"
// moves "def" to offset 1 and leaves length 4.
Drain::~Drain() {
  Vec<u8>& v = string_->vec_;
  usize len = v.len();
  u8* p = v.as_mut_ptr();
  // The tail may overlap its destination, hence memmove; a range reaching the end has no tail to
  // move.
  if (end_ < len) __builtin_memmove(p + start_, p + end_, len - end_);
  v.set_len(len - (end_ - start_));
}

}  // namespace ktl

namespace ktl::fmt {

Result Display<FromUtf8Error>::fmt(const FromUtf8Error& e, Formatter& f) {
  return Display<Utf8Error>::fmt(e.utf8_error(), f);
}
Result Debug<FromUtf8Error>::fmt(const FromUtf8Error& e, Formatter& f) {
  Slice<const u8> bytes = e.as_bytes();
  return f.debug_struct_field2_finish("FromUtf8Error", "bytes", bytes, "error", e.utf8_error());
}
Result Display<FromUtf16Error>::fmt(const FromUtf16Error&, Formatter& f) {
  return f.pad("invalid utf-16: lone surrogate found");
}
Result Debug<FromUtf16Error>::fmt(const FromUtf16Error&, Formatter& f) { return f.write_str("FromUtf16Error"); }
Result Debug<Drain>::fmt(const Drain& d, Formatter& f) {
  str rest = d.as_str();
  return f.debug_tuple_field1_finish("Drain", rest);
}
Result Debug<IntoChars>::fmt(const IntoChars& c, Formatter& f) {
  str rest = c.as_str();
  return f.debug_tuple_field1_finish("IntoChars", rest);
}

}  // namespace ktl::fmt
