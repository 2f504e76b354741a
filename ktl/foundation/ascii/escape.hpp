// Byte escapes: one byte (escape_default) and a byte slice (escape_ascii).
//
//   ktl::ascii::escape_default('\n').as_str();            // "\\n"
//   ktl::ascii::escape_default(0xFF).as_str();            // "\\xff"
//   ktl::format("{}", ktl::ascii::escape_ascii(bytes));   // "a\\x00b"
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::ascii {

// The escape of one byte: the byte itself, a backslash and a letter or the
// byte, or "\\x" and two lower-case hex digits (1 to 4 ASCII characters).
class KTL_API EscapeDefault {
 public:
  // An empty escape (yields nothing).
  EscapeDefault() : buf_{} {}

  // The escape of `byte`, as escape_default gives it.
  explicit EscapeDefault(u8 byte);
  // The bytes left to yield, as text, and their count (exact).
  str as_str() const { return str::from_utf8_unchecked(buf_ + start_, usize(end_ - start_)); }
  usize len() const { return usize(end_ - start_); }
  bool is_empty() const { return start_ == end_; }
  // The next byte from the front; None when all are out.
  Option<u8> next() {
    if (start_ == end_) return None;
    return buf_[start_++];
  }
  // The next byte from the back; None when all are out.
  Option<u8> next_back() {
    if (start_ == end_) return None;
    return buf_[--end_];
  }
  // Consumes the rest and returns its last byte.
  Option<u8> last() {
    if (start_ == end_) return None;
    u8 b = buf_[end_ - 1];
    start_ = end_;
    return b;
  }
  // Consumes the rest and returns how many bytes it held.
  usize count() {
    usize n = len();
    start_ = end_;
    return n;
  }

 private:
  u8 buf_[4];
  u8 start_ = 0;
  u8 end_ = 0;
};

// Tab, LF, CR as "\\t" "\\n" "\\r"; '"', '\'' and '\\' after a backslash;
// other bytes 0x20-0x7E as themselves; every other byte as "\\xHH".
KTL_API EscapeDefault escape_default(u8 byte);

// The byte escapes of a whole slice, one after the other.
class KTL_API EscapeAscii {
 public:
  // Borrows `bytes`, which must outlive the iterator.
  explicit EscapeAscii(Slice<const u8> bytes)
      : p_(bytes.begin()), end_(bytes.end()) {}
  // The next escaped byte from the front or from the back; None when all
  // are out. The two ends may be mixed.
  Option<u8> next();
  Option<u8> next_back();

  // What is left of the escapes being read at the front and at the back.
  const EscapeDefault& front() const { return front_; }
  const EscapeDefault& back() const { return back_; }
  // The input bytes between them, not yet escaped.
  Slice<const u8> rest() const { return Slice<const u8>(p_, usize(end_ - p_)); }

 private:
  const u8* p_;
  const u8* end_;
  EscapeDefault front_;
  EscapeDefault back_;
};

// The bytes with every byte that is not printable ASCII escaped (\\n, \\xff), for Display.
KTL_API EscapeAscii escape_ascii(Slice<const u8> bytes);

}  // namespace ktl::ascii

namespace ktl::fmt {
// Display writes the escape text; Debug is "EscapeDefault { .. }" /
// "EscapeAscii { .. }".
template <>
struct KTL_API Display<ascii::EscapeDefault> {
  static Result fmt(const ascii::EscapeDefault& e, Formatter& f);  // The bytes left, unpadded.
};
template <>
struct KTL_API Debug<ascii::EscapeDefault> {
  static Result fmt(const ascii::EscapeDefault& e, Formatter& f);  // Writes "EscapeDefault { .. }".
};
template <>
struct KTL_API Display<ascii::EscapeAscii> {
  static Result fmt(const ascii::EscapeAscii& e, Formatter& f);  // The bytes left, unpadded.
};
template <>
struct KTL_API Debug<ascii::EscapeAscii> {
  static Result fmt(const ascii::EscapeAscii& e, Formatter& f);  // Writes "EscapeAscii { .. }".
};
}  // namespace ktl::fmt
