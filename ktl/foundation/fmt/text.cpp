// Display and Debug of bool, text and characters.
#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/str/lossy.hpp"
#include "ktl/foundation/str/validations.hpp"

namespace ktl::fmt {

// Going through pad makes width, fill and precision apply to the word, so a precision of 2 prints
// only tr.
Result Display<bool>::fmt(bool v, Formatter& f) { return f.pad(v ? str("true") : str("false")); }
Result Debug<bool>::fmt(bool v, Formatter& f) { return f.pad(v ? str("true") : str("false")); }

namespace {
// Bytes of 0x80 and above fail this test, which sends every multi-byte character to the decoder.
bool is_plain_ascii(u8 b) { return b >= 0x20 && b <= 0x7E && b != '"' && b != '\\'; }
}  // namespace

// Bytes from run up to i are text waiting to be written unchanged. An escape first flushes that
// run, then restarts it after the escaped character. For a"b this writes the opening quote, a, the
// escaped quote, b and the closing quote. Width and precision have no effect here.
Result Debug<str>::fmt(str s, Formatter& f) {
  KTL_TRY(f.write_char(U'"'));
  const u8* b = s.as_ptr();
  usize n = s.len();
  usize run = 0, i = 0;
  while (i < n) {
    if (is_plain_ascii(b[i])) {
      ++i;
      continue;
    }
    usize at = i;
    const u8* it = b + i;
    // Unwrapping unchecked relies on i < n and on str holding valid UTF-8. The call also moves it
    // past the character, which gives the next i.
    char32_t c = ::ktl::detail::next_code_point(it, b + n).unwrap_unchecked();
    i = static_cast<usize>(it - b);
    char_::EscapeDebug e = char_::escape_debug_ext(c, {true, false, true});
    // The character needs no escape, so it stays in the pending run.
    if (e.is_char()) continue;
    if (at > run) KTL_TRY(f.write_str(str::from_utf8_unchecked(b + run, at - run)));
    KTL_TRY(f.write_str(e.as_str()));
    run = i;
  }
  if (n > run) KTL_TRY(f.write_str(str::from_utf8_unchecked(b + run, n - run)));
  return f.write_char(U'"');
}

Result Display<char32_t>::fmt(char32_t c, Formatter& f) {
  // With no width or precision, pad would write the character unchanged, so the encoding step is
  // skipped.
  if (f.width().is_none() && f.precision().is_none()) return f.write_char(c);
  u8 buf[4];
  usize n = char_::encode_utf8_raw(c, buf);
  return f.pad(str::from_utf8_unchecked(buf, n));
}

Result Debug<char32_t>::fmt(char32_t c, Formatter& f) {
  KTL_TRY(f.write_char(U'\''));
  char_::EscapeDebug e = char_::escape_debug_ext(c, {true, true, false});
  if (e.is_char()) KTL_TRY(f.write_char(e.ch()));
  else KTL_TRY(f.write_str(e.as_str()));
  return f.write_char(U'\'');
}

// C text carries no UTF-8 guarantee: each byte of a broken sequence prints as
// U+FFFD (in Debug, the valid parts are escaped as for text).
Result fmt_c_text(const char* s, usize max_len, bool debug, Formatter& f) {
  // The bound is tested before the byte is read, so a buffer without a terminator is read for
  // max_len bytes at most.
  usize n = 0;
  while (n < max_len && s[n] != 0) ++n;
  Slice<const u8> bytes(reinterpret_cast<const u8*>(s), n);
  auto text = str::from_utf8(bytes);
  // Only wholly valid text in Display form honours width and precision; the path for broken text
  // writes directly.
  if (text.is_ok()) return debug ? Debug<str>::fmt(text.ok_ref(), f) : f.pad(text.ok_ref());
  if (debug) KTL_TRY(f.write_char(U'"'));
  for (Utf8Chunk chunk : Utf8Chunks(bytes)) {
    str valid = chunk.valid();
    if (debug) {
      const u8* it = valid.begin();
      while (Option<u32> c = ::ktl::detail::next_code_point(it, valid.end()))
        KTL_TRY(f.write_str(char_::escape_debug_ext(c.unwrap_unchecked(), {true, false, true}).as_str()));
    } else {
      KTL_TRY(f.write_str(valid));
    }
    for (usize k = 0; k < chunk.invalid().len(); ++k) KTL_TRY(f.write_char(U'\uFFFD'));
  }
  if (debug) KTL_TRY(f.write_char(U'"'));
  return Ok();
}

// The numbers receive the formatter with its current options, while the file name goes straight to
// the sink.
Result Display<Location>::fmt(const Location& l, Formatter& f) {
  KTL_TRY(f.write_str(l.file()));
  KTL_TRY(f.write_char(U':'));
  KTL_TRY(Display<u32>::fmt(l.line(), f));
  KTL_TRY(f.write_char(U':'));
  return Display<u32>::fmt(l.column(), f);
}

}  // namespace ktl::fmt
