/*
 * Turns bytes into printable ASCII by looking up each byte's kind in a 256-entry table built at
 * compile time. The EscapeDefault constructor writes the one, two or four resulting characters
 * into its own buffer. EscapeAscii keeps one such escape at each end of the unread slice, so
 * reading can advance from both ends until they meet. Display writes front, rest and back from a
 * const iterator and consumes nothing.
 */
#include "ktl/foundation/ascii/escape.hpp"

#include "ktl/foundation/fmt/builders.hpp"

namespace ktl::ascii {

namespace {
// Per byte: 0 = the byte itself, 'x' = "\xHH", anything else = a backslash
// followed by that character.
constexpr u8 HEX_ESCAPE = 'x';
struct EscapeTable {
  u8 kind[256];
};
constexpr EscapeTable make_table() {
  EscapeTable t{};
  // The range rule fills every entry first; the assignments below then override it, so they must
  // come after the loop.
  for (int b = 0; b < 256; ++b) t.kind[b] = (b >= 0x20 && b <= 0x7E) ? 0 : HEX_ESCAPE;
  t.kind[u8('\t')] = 't';
  t.kind[u8('\n')] = 'n';
  t.kind[u8('\r')] = 'r';
  t.kind[u8('"')] = '"';
  t.kind[u8('\'')] = '\'';
  t.kind[u8('\\')] = '\\';
  return t;
}
constexpr EscapeTable TABLE = make_table();
constexpr char HEX[] = "0123456789abcdef";

bool plain(u8 b) { return TABLE.kind[b] == 0; }
}  // namespace

EscapeDefault::EscapeDefault(u8 byte) {
  u8 k = TABLE.kind[byte];
  if (k == 0) {
    buf_[0] = byte;
    end_ = 1;
  } else if (k == HEX_ESCAPE) {
    buf_[0] = '\\';
    buf_[1] = 'x';
    // High nibble first: 0x1B gives '1' then 'b'.
    buf_[2] = static_cast<u8>(HEX[byte >> 4]);
    buf_[3] = static_cast<u8>(HEX[byte & 0xF]);
    end_ = 4;
  } else {
    buf_[0] = '\\';
    buf_[1] = k;
    end_ = 2;
  }
}

EscapeDefault escape_default(u8 byte) { return EscapeDefault(byte); }

Option<u8> EscapeAscii::next() {
  if (auto b = front_.next(); b.is_some()) return b;
  if (p_ != end_) {
    front_ = EscapeDefault(*p_++);
    return front_.next();
  }
  // With the slice used up, what is left may sit in an escape that next_back() has partly read
  // from its other end.
  return back_.next();
}

Option<u8> EscapeAscii::next_back() {
  if (auto b = back_.next_back(); b.is_some()) return b;
  if (p_ != end_) {
    back_ = EscapeDefault(*--end_);
    return back_.next_back();
  }
  return front_.next_back();
}

EscapeAscii escape_ascii(Slice<const u8> bytes) { return EscapeAscii(bytes); }

}  // namespace ktl::ascii

namespace ktl::fmt {

Result Display<ascii::EscapeDefault>::fmt(const ascii::EscapeDefault& e, Formatter& f) {
  return f.write_str(e.as_str());
}
Result Debug<ascii::EscapeDefault>::fmt(const ascii::EscapeDefault&, Formatter& f) {
  return f.debug_struct("EscapeDefault").finish_non_exhaustive();
}

Result Display<ascii::EscapeAscii>::fmt(const ascii::EscapeAscii& e, Formatter& f) {
  KTL_TRY(f.write_str(e.front().as_str()));
  Slice<const u8> rest = e.rest();
  const u8* p = rest.begin();
  const u8* end = rest.end();
  while (p != end) {
    // Bytes that stay as they are go out as one piece.
    const u8* run = p;
    while (p != end && ascii::plain(*p)) ++p;
    // A run holds only bytes 0x20-0x7E, so it is valid UTF-8 and the unchecked conversion holds.
    if (p != run) KTL_TRY(f.write_str(str::from_utf8_unchecked(run, usize(p - run))));
    if (p == end) break;
    KTL_TRY(f.write_str(ascii::escape_default(*p++).as_str()));
  }
  return f.write_str(e.back().as_str());
}
Result Debug<ascii::EscapeAscii>::fmt(const ascii::EscapeAscii&, Formatter& f) {
  return f.debug_struct("EscapeAscii").finish_non_exhaustive();
}

}  // namespace ktl::fmt
