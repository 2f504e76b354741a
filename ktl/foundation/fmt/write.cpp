// The formatting driver and the padding operations.
#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/str/count.hpp"

namespace ktl::fmt {

using FO = FormattingOptions;

// Four bytes hold the longest UTF-8 encoding. The result goes through the virtual write_str, so a
// sink has to implement only that one.
Result Write::write_char(char32_t c) {
  u8 buf[4];
  usize n = char_::encode_utf8_raw(c, buf);
  return write_str(str::from_utf8_unchecked(buf, n));
}

Result Write::write_fmt(const Arguments& args) { return fmt::write(*this, args); }

// Calls the inner sink's own write_fmt rather than the driver, so an override there still takes
// effect.
Result WriteRef::write_fmt(const Arguments& args) { return inner_.write_fmt(args); }

// The limit keeps the u16 cast in as_count lossless; 65536 would turn into 0. The default
// constructor leaves the value pointer null, and that is what marks the slot as a count.
FormatArg FormatArg::from_usize(usize count, Location loc) {
  if (count > 0xFFFF) panicking::panic("Formatting argument out of range", loc);
  FormatArg a;
  a.count_ = count;
  return a;
}

// An empty request gives empty text, not None. Two or more pieces give None even without
// arguments, since they are not one contiguous text.
Option<str> Arguments::as_str() const {
  if (!args_.is_empty()) return None;
  if (pieces_.len() == 0) return str();
  if (pieces_.len() == 1) return pieces_.get_unchecked(0);
  return None;
}

// With arguments present the guess is twice the literal length, so 20 literal bytes reserve 40. A
// short request that starts with a placeholder reserves nothing, and neither does one whose
// doubling overflows.
usize Arguments::estimated_capacity() const {
  usize total = 0;
  for (const str& p : pieces_) total += p.len();
  if (args_.is_empty()) return total;
  if (!pieces_.is_empty() && pieces_.get_unchecked(0).is_empty() && total < 16) return 0;
  usize doubled;
  if (__builtin_mul_overflow(total, usize(2), &doubled)) return 0;
  return doubled;
}

// An absent count becomes 0; the WIDTH and PRECISION flag bits tell that apart from an explicit 0.
// The index of a Param is not checked, so it must name an existing count slot.
static u16 resolve(const Count& c, Slice<const FormatArg> args) {
  switch (c.kind) {
    case Count::Kind::Is: return c.value;
    case Count::Kind::Param: return args.get_unchecked(c.value).as_count();
    case Count::Kind::Implied: break;
  }
  return 0;
}

// Piece i is written before placeholder i, so there must be at least as many pieces as
// placeholders; the accesses are unchecked. An empty piece stands for adjacent or leading
// placeholders. The first error stops the output, and what was already written stays in the sink.
Result write(Write& sink, const Arguments& args) {
  Formatter f(sink);
  usize idx = 0;
  Slice<const str> pieces = args.pieces();
  Slice<const FormatArg> argv = args.args();
  // Without specs the arguments are taken in order and the formatter keeps its default options.
  if (!args.has_specs()) {
    for (usize i = 0; i < argv.len(); ++i) {
      const str& piece = pieces.get_unchecked(i);
      if (!piece.is_empty()) KTL_TRY(sink.write_str(piece));
      KTL_TRY(argv.get_unchecked(i).fmt(f));
      ++idx;
    }
  } else {
    Slice<const Placeholder> specs = args.specs();
    for (usize i = 0; i < specs.len(); ++i) {
      const Placeholder& ph = specs.get_unchecked(i);
      const str& piece = pieces.get_unchecked(i);
      if (!piece.is_empty()) KTL_TRY(sink.write_str(piece));
      FormattingOptions o;
      o.flags = ph.flags;
      o.width = resolve(ph.width, argv);
      o.precision = resolve(ph.precision, argv);
      // One formatter serves all placeholders, so its options are replaced in full each time and
      // none carry over from the previous one.
      f.set_options(o);
      // The explicit position lets arguments be reordered or repeated, and lets count slots sit
      // among them.
      KTL_TRY(argv.get_unchecked(ph.position).fmt(f));
      ++idx;
    }
  }
  // idx equals the number of placeholders handled, so a piece at that index is the text after the
  // last one.
  if (idx < pieces.len()) KTL_TRY(sink.write_str(pieces.get_unchecked(idx)));
  return Ok();
}

Result Formatter::write_fmt(const Arguments& args) { return fmt::write(*buf_, args); }

namespace {
Result write_fill(Write& w, char32_t fill, usize n) {
  for (usize i = 0; i < n; ++i) KTL_TRY(w.write_char(fill));
  return Ok();
}
// Fill counts before and after, for `padding` characters.
struct Split {
  usize pre, post;
};
// An odd centre padding puts the extra character after the text: 5 splits into 2 and 3.
Split split_padding(Option<Alignment> align, Alignment dflt, usize padding) {
  Alignment a = align.is_some() ? align.unwrap_unchecked() : dflt;
  switch (a) {
    case Alignment::Left: return {0, padding};
    case Alignment::Right: return {padding, 0};
    case Alignment::Center: return {padding / 2, padding - padding / 2};
  }
  return {0, padding};
}
}  // namespace

// Precision cuts the text first, then width pads what is left, both counted in characters rather
// than bytes. For héllo with precision 2 and width 4, the loop stops at byte 3 after two
// characters, and two fill characters follow by default.
Result Formatter::pad(str s) {
  if ((options_.flags & (FO::WIDTH | FO::PRECISION)) == 0) return buf_->write_str(s);
  str text = s;
  usize char_count;
  if (options_.flags & FO::PRECISION) {
    usize p = options_.precision;
    const u8* b = s.as_ptr();
    usize i = 0, taken = 0;
    while (taken < p && i < s.len()) {
      u8 x = b[i];
      // The lead byte gives the sequence length, so i must sit on a character boundary; valid
      // UTF-8 keeps it there.
      i += x < 0x80 ? 1 : x < 0xE0 ? 2 : x < 0xF0 ? 3 : 4;
      ++taken;
    }
    if (i > s.len()) i = s.len();
    text = str::from_utf8_unchecked(b, i);
    char_count = taken;
  } else if (s.len() >= 32) {
    char_count = ::ktl::detail::count_chars(s);
  } else {
    char_count = 0;
    // Continuation bytes 0x80 to 0xBF are -128 to -65 when signed, so this counts just the bytes
    // that start a character.
    for (u8 b : s) char_count += static_cast<i8>(b) >= -64;
  }
  usize width = options_.width;
  if (char_count < width) {
    Split sp = split_padding(align(), Alignment::Left, width - char_count);
    char32_t fill = options_.get_fill();
    KTL_TRY(write_fill(*buf_, fill, sp.pre));
    KTL_TRY(buf_->write_str(text));
    return write_fill(*buf_, fill, sp.post);
  }
  return buf_->write_str(text);
}

// digits carries no sign, and its byte length is taken as its width. For -42 in width 6, size is
// 3: the default gives three spaces and then -42, while zero padding gives -00042.
Result Formatter::pad_integral(bool is_nonnegative, str prefix, str digits) {
  usize size = digits.len();
  char32_t sign = 0;
  if (!is_nonnegative) {
    sign = U'-';
    ++size;
  } else if (sign_plus()) {
    sign = U'+';
    ++size;
  }
  bool use_prefix = alternate();
  if (use_prefix) size += ::ktl::detail::count_chars(prefix);
  // Shared by three paths because sign and prefix must follow ordinary fill but precede padding
  // zeros.
  auto write_prefix = [&](Write& w) -> Result {
    if (sign != 0) KTL_TRY(w.write_char(sign));
    if (use_prefix) return w.write_str(prefix);
    return Ok();
  };
  usize width = options_.width;
  if (size >= width) {
    KTL_TRY(write_prefix(*buf_));
    return buf_->write_str(digits);
  }
  if (sign_aware_zero_pad()) {
    FormattingOptions saved = options_;
    // The mask clears the fill and alignment bits and keeps the others; the constant then sets
    // right alignment and the fill 0.
    options_.flags = (options_.flags & 0x9FE0'0000u) | 0x2000'0030u;
    KTL_TRY(write_prefix(*buf_));
    KTL_TRY(write_fill(*buf_, U'0', width - size));
    KTL_TRY(buf_->write_str(digits));
    options_ = saved;
    return Ok();
  }
  Split sp = split_padding(align(), Alignment::Right, width - size);
  char32_t fill = options_.get_fill();
  KTL_TRY(write_fill(*buf_, fill, sp.pre));
  KTL_TRY(write_prefix(*buf_));
  KTL_TRY(buf_->write_str(digits));
  return write_fill(*buf_, fill, sp.post);
}

usize Part::length() const {
  switch (kind) {
    case Kind::Zero: return zeros;
    case Kind::Num:
      return num < 10 ? 1 : num < 100 ? 2 : num < 1000 ? 3 : num < 10000 ? 4 : 5;
    case Kind::Copy: return len;
  }
  return 0;
}

usize Part::write_into(u8* out) const {
  usize n = length();
  switch (kind) {
    case Kind::Zero:
      for (usize i = 0; i < n; ++i) out[i] = '0';
      break;
    case Kind::Num: {
      u16 v = num;
      // Digits come out lowest first, so the buffer is filled from its end. length() gives the
      // exact count, which makes 0 a single digit.
      for (usize i = n; i > 0; --i) {
        out[i - 1] = static_cast<u8>('0' + v % 10);
        v /= 10;
      }
      break;
    }
    case Kind::Copy:
      // An empty part may hold a null pointer, which must not reach memcpy.
      if (n) __builtin_memcpy(out, bytes, n);
      break;
  }
  return n;
}

usize Formatted::length() const {
  usize n = sign.len();
  for (const Part& p : parts) n += p.length();
  return n;
}

Result Formatter::write_formatted_parts(const Formatted& formatted) {
  static constexpr char ZEROES[] =
      "0000000000000000000000000000000000000000000000000000000000000000";
  if (!formatted.sign.is_empty()) KTL_TRY(buf_->write_str(formatted.sign));
  for (const Part& part : formatted.parts) {
    switch (part.kind) {
      case Part::Kind::Zero: {
        usize n = part.zeros;
        // Long runs go out in blocks of 64, so 150 zeros take writes of 64, 64 and 22.
        while (n > 64) {
          KTL_TRY(buf_->write_str(str::from_utf8_unchecked(ZEROES, 64)));
          n -= 64;
        }
        if (n > 0) KTL_TRY(buf_->write_str(str::from_utf8_unchecked(ZEROES, n)));
        break;
      }
      case Part::Kind::Num: {
        // The digits, least significant first, are gathered in a register
        // (each one moves the others up a byte; x86-64 is little-endian, so
        // the low byte comes first in memory) and stored with one store:
        // the sink's copy then reads back a single store instead of
        // stalling on several byte stores.
        u32 v = part.num;
        // A u16 has at most five digits, so eight bytes suffice. For 305 the digits 5, 0 and 3 are
        // shifted in, leaving 3 in the low byte.
        u64 word = 0;
        usize len = 0;
        do {
          word = (word << 8) | static_cast<u64>('0' + v % 10);
          v /= 10;
          ++len;
        } while (v != 0);
        u8 s[8];
        __builtin_memcpy(s, &word, 8);
        KTL_TRY(buf_->write_str(str::from_utf8_unchecked(s, len)));
        break;
      }
      case Part::Kind::Copy:
        KTL_TRY(buf_->write_str(str::from_utf8_unchecked(part.bytes, part.len)));
        break;
    }
  }
  return Ok();
}

Result Formatter::pad_formatted_parts(const Formatted& formatted) {
  if (options_.width == 0) return write_formatted_parts(formatted);
  FormattingOptions saved = options_;
  Formatted f = formatted;
  usize width = options_.width;
  if (sign_aware_zero_pad()) {
    // The sign must come before the zeros, so it is written now and removed from both the width
    // and the copy. With sign - and parts 1.5 in width 8, the width drops to 7 and four zeros give
    // -00001.5.
    KTL_TRY(buf_->write_str(f.sign));
    width = width > f.sign.len() ? width - f.sign.len() : 0;
    f.sign = str();
    options_.fill(U'0').align(Alignment::Right);
  }
  usize len = f.length();
  // Errors are collected in ret instead of returned at once, so the saved options are restored
  // after a failed write too.
  Result ret = Ok();
  if (width <= len) {
    ret = write_formatted_parts(f);
  } else {
    Split sp = split_padding(align(), Alignment::Right, width - len);
    char32_t fill = options_.get_fill();
    ret = write_fill(*buf_, fill, sp.pre);
    if (ret.is_ok()) ret = write_formatted_parts(f);
    if (ret.is_ok()) ret = write_fill(*buf_, fill, sp.post);
  }
  options_ = saved;
  return ret;
}

Result Display<Error>::fmt(const Error&, Formatter& f) {
  return f.pad("an error occurred when formatting an argument");
}
Result Debug<Error>::fmt(const Error&, Formatter& f) { return f.write_str("Error"); }
// The nested request gets a new formatter over the same sink, so the outer placeholder's width and
// flags do not affect it.
Result Display<Arguments>::fmt(const Arguments& a, Formatter& f) { return fmt::write(f.sink(), a); }
Result Debug<Arguments>::fmt(const Arguments& a, Formatter& f) { return fmt::write(f.sink(), a); }

}  // namespace ktl::fmt
