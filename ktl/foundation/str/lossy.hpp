// Walking bytes that are mostly UTF-8: each chunk is a valid text followed by
// the invalid bytes after it (0 to 3 bytes; empty only in the last chunk).
//
//   ktl::Utf8Chunks chunks(bytes);               // Slice<const u8>
//   while (auto c = chunks.next()) {
//     out.write_str(c->valid());
//     if (!c->invalid().is_empty()) out.write_char(U'\uFFFD');
//   }
//   for (ktl::Utf8Chunk c : ktl::Utf8Chunks(bytes)) ...
//   ktl::write_lossy_debug(bytes, f);            // "abc\xFF" form
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/iter/view.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/str/iter.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl {

// One step of Utf8Chunks: a valid text and the broken sequence after it.
class KTL_API Utf8Chunk {
 public:
  // Borrows both parts (normally from the bytes Utf8Chunks walks).
  Utf8Chunk(str valid, Slice<const u8> invalid) : valid_(valid), invalid_(invalid) {}
  // The longest valid text at the start of the chunk.
  str valid() const { return valid_; }
  // The bytes of the broken sequence that follows (empty at the very end).
  Slice<const u8> invalid() const { return invalid_; }

 private:
  str valid_;
  Slice<const u8> invalid_;
};

// Iterates the chunks of a byte slice. An empty source has no chunks.
class KTL_API Utf8Chunks : public iter::View {
 public:
  // Borrows `source`, which must outlive the iterator and its chunks.
  explicit Utf8Chunks(Slice<const u8> source) : source_(source) {}
  // The next chunk, or None when the source is used up.
  Option<Utf8Chunk> next();
  // The bytes not yet returned.
  Slice<const u8> remaining() const { return source_; }
  // A range-for over the chunks next() has left.
  detail::NextIterator<Utf8Chunks, Utf8Chunk> begin() {
    return detail::NextIterator<Utf8Chunks, Utf8Chunk>(this);
  }
  // The end of that range.
  detail::IterEnd end() { return {}; }

 private:
  Slice<const u8> source_;
};

// The lossy debug form: the bytes between double quotes, valid characters
// escaped as a character's debug escape (all three escape options on), each
// invalid byte as "\xHH" with upper-case hexadecimal digits.
KTL_API fmt::Result write_lossy_debug(Slice<const u8> bytes, fmt::Formatter& f);

// Writes every valid part and one U+FFFD per broken sequence, unpadded.
KTL_API fmt::Result write_lossy(Slice<const u8> bytes, fmt::Write& out);

}  // namespace ktl

namespace ktl::fmt {
// Utf8Chunk { valid: "..", invalid: [..] }
template <>
struct KTL_API Debug<Utf8Chunk> {
  static Result fmt(const Utf8Chunk& c, Formatter& f);  // Both parts as a struct.
};
// Utf8Chunks { source: "<lossy debug form of the remaining bytes>" }
template <>
struct KTL_API Debug<Utf8Chunks> {
  static Result fmt(const Utf8Chunks& c, Formatter& f);  // The remaining bytes; does not advance.
};
}  // namespace ktl::fmt
