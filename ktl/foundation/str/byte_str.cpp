/*
 * Prints arbitrary bytes as text by splitting them into valid stretches and broken sequences. The
 * display form can walk the bytes twice, first to count the characters it will write and then to
 * write them between fill characters. The debug form walks them once and escapes within quotes.
 */
#include "ktl/foundation/str/byte_str.hpp"

#include "ktl/foundation/ascii/escape.hpp"
#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/str/count.hpp"
#include "ktl/foundation/str/lossy.hpp"
#include "ktl/foundation/str/validations.hpp"

namespace ktl::fmt {

namespace {
constexpr char HEX_LOWER[] = "0123456789abcdef";

// Nothing here looks at width or fill, so the padded path can reuse it for the text itself.
Result write_chunks(Slice<const u8> bytes, Formatter& f) {
  Utf8Chunks chunks(bytes);
  while (Option<Utf8Chunk> c = chunks.next()) {
    KTL_TRY(f.write_str(c->valid()));
    if (!c->invalid().is_empty()) KTL_TRY(f.write_char(U'\uFFFD'));
  }
  return Ok();
}
Result write_fill(Formatter& f, char32_t fill, usize n) {
  for (usize i = 0; i < n; ++i) KTL_TRY(f.write_char(fill));
  return Ok();
}
}  // namespace

Result Display<ByteStr>::fmt(const ByteStr& b, Formatter& f) {
  Option<Alignment> align = f.align();
  // Without an explicit alignment the width is ignored, so no counting pass is needed.
  if (align.is_none()) return write_chunks(b.as_bytes(), f);
  usize chars = 0;
  Utf8Chunks counting(b.as_bytes());
  while (Option<Utf8Chunk> c = counting.next())
    chars += ::ktl::detail::count_chars(c->valid()) + (c->invalid().is_empty() ? 0 : 1);
  usize width = f.width().unwrap_or(0);
  // Three characters in a width of 8 give a padding of 5, and text wider than the field gives 0
  // instead of wrapping around.
  usize padding = width > chars ? width - chars : 0;
  usize before = 0;
  switch (align.unwrap_unchecked()) {
    case Alignment::Left: before = 0; break;
    case Alignment::Right: before = padding; break;
    case Alignment::Center: before = padding / 2; break;
  }
  char32_t fill = f.fill();
  KTL_TRY(write_fill(f, fill, before));
  KTL_TRY(write_chunks(b.as_bytes(), f));
  // The odd fill character of a centred text lands here: a padding of 5 gives 2 before and 3
  // after.
  return write_fill(f, fill, padding - before);
}

Result Debug<ByteStr>::fmt(const ByteStr& b, Formatter& f) {
  KTL_TRY(f.write_char(U'"'));
  Utf8Chunks chunks(b.as_bytes());
  while (Option<Utf8Chunk> c = chunks.next()) {
    str valid = c->valid();
    const u8* p = valid.begin();
    const u8* end = valid.end();
    while (p != end) {
      // Decoding moves p, so the start is kept to copy an unescaped character from its original
      // bytes.
      const u8* at = p;
      u32 ch = ::ktl::detail::next_code_point(p, end).unwrap_unchecked();
      // NUL is tested before the ASCII branch, which would otherwise take it.
      if (ch == 0) {
        KTL_TRY(f.write_str("\\0"));
      } else if (ch < 0x80) {
        KTL_TRY(f.write_str(ascii::escape_default(static_cast<u8>(ch)).as_str()));
      } else {
        char_::EscapeDebug e = char_::escape_debug_ext(static_cast<char32_t>(ch), {true, true, true});
        if (e.is_char()) KTL_TRY(f.write_str(str::from_utf8_unchecked(at, static_cast<usize>(p - at))));
        else KTL_TRY(f.write_str(e.as_str()));
      }
    }
    for (u8 x : c->invalid()) {
      char buf[4] = {'\\', 'x', HEX_LOWER[x >> 4], HEX_LOWER[x & 0xF]};
      KTL_TRY(f.write_str(str::from_utf8_unchecked(buf, 4)));
    }
  }
  return f.write_char(U'"');
}

}  // namespace ktl::fmt
