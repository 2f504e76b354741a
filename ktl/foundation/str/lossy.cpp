/*
 * Splits bytes into chunks of valid UTF-8 followed by one broken sequence, and writes them either
 * with replacement characters or as an escaped, quoted form. The chunk iterator does all the
 * decoding, and the writers loop over it until it is empty. Its state is just the slice still to
 * be read, so printing an iterator shows what remains without advancing it.
 */
#include "ktl/foundation/str/lossy.hpp"

#include <cstring>

#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/str/validations.hpp"

namespace ktl {

namespace {
constexpr u64 NONASCII_MASK = 0x8080'8080'8080'8080ull;
inline u64 load_word(const u8* p) {
  u64 w;
  std::memcpy(&w, p, 8);
  return w;
}
}  // namespace

// Two marks drive the scan: i moves past each accepted byte, while valid_up_to follows only after
// a whole character. On a fault the bytes between them are the broken sequence. For 61 E2 82 62
// the valid part is 61, the invalid part is E2 82, and the next call starts at 62.
Option<Utf8Chunk> Utf8Chunks::next() {
  if (source_.is_empty()) return None;
  const u8* src = source_.as_ptr();
  usize len = source_.len();
  // Past the end reads as 0, which is never a continuation byte, so a
  // truncated sequence breaks like a wrong byte.
  auto at = [&](usize i) -> u8 { return i < len ? src[i] : 0; };

  usize i = 0;
  usize valid_up_to = 0;
  while (i < len) {
    // Taking the lead byte at once means that even a lone wrong byte is consumed, so every call on
    // a non-empty source makes progress.
    u8 byte = src[i++];
    if (byte < 0x80) {
      // a long ASCII run is skipped a word at a time
      if (i + 8 <= len && (load_word(src + i) & NONASCII_MASK) == 0) {
        i += 8;
        while (i + 8 <= len && (load_word(src + i) & NONASCII_MASK) == 0) i += 8;
      }
      while (i < len && src[i] < 0x80) ++i;
    } else {
      switch (detail::utf8_char_width(byte)) {
        case 2:
          if (!detail::is_continuation(at(i))) goto done;
          ++i;
          break;
        case 3:
          // The range allowed for a second byte depends on the lead byte, so both are passed. The
          // rejected byte is not consumed, as it may start a valid character of the next chunk.
          if (!detail::valid_second_byte(byte, at(i))) goto done;
          ++i;
          if (!detail::is_continuation(at(i))) goto done;
          ++i;
          break;
        case 4:
          if (!detail::valid_second_byte(byte, at(i))) goto done;
          ++i;
          if (!detail::is_continuation(at(i))) goto done;
          ++i;
          if (!detail::is_continuation(at(i))) goto done;
          ++i;
          break;
        default:
          goto done;
      }
    }
    // Reached only with a complete character or ASCII run behind i.
    valid_up_to = i;
  }
done:
  str valid = str::from_utf8_unchecked(src, valid_up_to);
  Slice<const u8> invalid(src + valid_up_to, i - valid_up_to);
  source_ = Slice<const u8>(src + i, len - i);
  return Utf8Chunk(valid, invalid);
}

namespace {
// Characters that need no escape are gathered into a run and written together. When only the
// middle one of three characters needs an escape, there are three writes: the first, the escape,
// the last.
fmt::Result write_valid_escaped(str valid, fmt::Formatter& f) {
  const u8* begin = valid.begin();
  const u8* end = valid.end();
  const u8* run = begin;
  const u8* p = begin;
  while (p != end) {
    const u8* at = p;
    char32_t c = detail::next_code_point(p, end).unwrap_unchecked();
    char_::EscapeDebug e = char_::escape_debug_ext(c, {true, true, true});
    if (e.is_char()) continue;
    // The run is empty when two escapes follow each other or the text begins with one.
    if (at != run) KTL_TRY(f.write_str(str::from_utf8_unchecked(run, static_cast<usize>(at - run))));
    KTL_TRY(f.write_str(e.as_str()));
    run = p;
  }
  // Writes what follows the last escape, or the whole text if nothing was escaped.
  if (end != run) KTL_TRY(f.write_str(str::from_utf8_unchecked(run, static_cast<usize>(end - run))));
  return Ok();
}
}  // namespace

fmt::Result write_lossy_debug(Slice<const u8> bytes, fmt::Formatter& f) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  KTL_TRY(f.write_char(U'"'));
  Utf8Chunks chunks(bytes);
  while (Option<Utf8Chunk> c = chunks.next()) {
    KTL_TRY(write_valid_escaped(c->valid(), f));
    for (u8 b : c->invalid()) {
      // The byte FF becomes the four characters \xFF.
      char buf[4] = {'\\', 'x', HEX[b >> 4], HEX[b & 0xF]};
      KTL_TRY(f.write_str(str::from_utf8_unchecked(buf, 4)));
    }
  }
  return f.write_char(U'"');
}

fmt::Result write_lossy(Slice<const u8> bytes, fmt::Write& out) {
  Utf8Chunks chunks(bytes);
  while (Option<Utf8Chunk> c = chunks.next()) {
    KTL_TRY(out.write_str(c->valid()));
    if (!c->invalid().is_empty()) KTL_TRY(out.write_str("\uFFFD"));
  }
  return Ok();
}

}  // namespace ktl

namespace ktl::fmt {

namespace {
// A type of its own gives the remaining bytes the quoted lossy form when they are printed as a
// struct field.
struct LossySource {
  Slice<const u8> bytes;
};
}  // namespace
template <>
struct Debug<LossySource> {
  static Result fmt(const LossySource& s, Formatter& f) { return write_lossy_debug(s.bytes, f); }
};

Result Debug<Utf8Chunk>::fmt(const Utf8Chunk& c, Formatter& f) {
  str valid = c.valid();
  Slice<const u8> invalid = c.invalid();
  return f.debug_struct_field2_finish("Utf8Chunk", "valid", valid, "invalid", invalid);
}

Result Debug<Utf8Chunks>::fmt(const Utf8Chunks& c, Formatter& f) {
  LossySource src{c.remaining()};
  return f.debug_struct_field1_finish("Utf8Chunks", "source", src);
}

}  // namespace ktl::fmt
