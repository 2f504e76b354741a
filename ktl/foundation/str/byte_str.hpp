// ByteStr: any bytes shown as text.
//
//   ktl::ByteStr b(bytes);                 // Slice<const u8>
//   ktl::format("{}", b);                  // valid text, U+FFFD per broken sequence
//   ktl::format("{:>8}", b);               // padded by characters written
//   ktl::format("{:?}", b);                // "a\xffb" with escapes
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl {

// A borrowed byte string of any bytes.
class KTL_API ByteStr {
 public:
  // Borrows the bytes, which must outlive the ByteStr.
  explicit ByteStr(Slice<const u8> bytes) : bytes_(bytes) {}
  explicit ByteStr(str s) : bytes_(s.begin(), s.len()) {}
  // The borrowed bytes and their count (bytes, not characters).
  Slice<const u8> as_bytes() const { return bytes_; }
  usize len() const { return bytes_.len(); }
  bool is_empty() const { return bytes_.is_empty(); }

 private:
  Slice<const u8> bytes_;
};

}  // namespace ktl

namespace ktl::fmt {
// Each chunk's valid text and one U+FFFD per broken sequence; with an
// alignment set, padded to the width by the characters written.
template <>
struct KTL_API Display<ByteStr> {
  static Result fmt(const ByteStr& b, Formatter& f);  // Fails only when the sink fails.
};
// Quoted: NUL as \0, other ASCII by the byte escape, other characters by
// the debug escape, invalid bytes as \x and two lower-case digits.
template <>
struct KTL_API Debug<ByteStr> {
  static Result fmt(const ByteStr& b, Formatter& f);  // Unpadded.
};
}  // namespace ktl::fmt
