// io::Read: the interface of every byte source, with its default algorithms.
//
//   class Zeros final : public ktl::io::Read {
//     ktl::io::Result<ktl::usize> read(ktl::Slice<ktl::u8> buf) override {
//       for (auto& b : buf) b = 0;
//       return buf.len();
//     }
//   };
//   ktl::Vec<ktl::u8> all;
//   KTL_TRY(file.read_to_end(all));
#pragma once
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/str/error.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/io/borrowed_buf.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/io/io_slice.hpp"

namespace ktl::io {

// The buffer size of BufReader and BufWriter, and the small first read of read_to_end.
inline constexpr usize DEFAULT_BUF_SIZE = 8192;
inline constexpr usize PROBE_SIZE = 32;

class Bytes;
template <class R, bool BUF>
class Take;

// Operations in slot order; all but `read` have defaults.
class KTL_API Read {
 public:
  // Reads into `buf`; the count read, 0 at the end of the stream.
  virtual Result<usize> read(Slice<u8> buf) = 0;
  // Default: reads into the first non-empty buffer.
  virtual Result<usize> read_vectored(Slice<IoSliceMut> bufs);
  virtual bool is_read_vectored() const { return false; }
  // Appends everything up to the end of the stream; the count appended.
  virtual Result<usize> read_to_end(Vec<u8>& buf);
  // As read_to_end, then checks UTF-8: invalid text leaves `buf` unchanged
  // and fails with INVALID_UTF8.
  virtual Result<usize> read_to_string(String& buf);
  // Fills `buf` completely or fails with READ_EXACT_EOF.
  virtual Result<void> read_exact(Slice<u8> buf);
  virtual Result<void> read_buf(BorrowedCursor cursor);
  virtual Result<void> read_buf_exact(BorrowedCursor cursor);

  // This reader itself: lets an adapter borrow it instead of consuming it.
  Read& by_ref() { return *this; }
  // Borrows this reader: each item is one one-byte read, so an unbuffered reader makes a call per byte.
  Bytes bytes();
  // Borrows this reader for at most `limit` bytes, then the end of the stream.
  // Panics ("number of read bytes exceeds limit") if the reader claims more than it was given.
  Take<Read&, false> take(u64 limit);

 protected:
  ~Read() = default;
};

// The default algorithms, for readers that override and fall back.
KTL_API Result<usize> default_read_vectored(Read& r, Slice<IoSliceMut> bufs);
KTL_API Result<usize> default_read_to_end(Read& r, Vec<u8>& buf, Option<usize> size_hint);
KTL_API Result<usize> default_read_to_string(Read& r, String& buf, Option<usize> size_hint);
KTL_API Result<void> default_read_exact(Read& r, Slice<u8> buf);
KTL_API Result<void> default_read_buf(Read& r, BorrowedCursor cursor);
KTL_API Result<void> default_read_buf_exact(Read& r, BorrowedCursor cursor);

// True when `bytes` is UTF-8 (the check of the string-reading operations).
KTL_API bool is_utf8(Slice<const u8> bytes);

// Runs `f` on the string's bytes; keeps what it appended only if that is
// UTF-8, otherwise truncates back and reports INVALID_UTF8 (or f's error).
template <class F>
Result<usize> append_to_string(String& buf, F&& f) {
  usize old_len = buf.len();
  Result<usize> r = f(buf.as_mut_vec());
  Slice<const u8> added = buf.as_bytes().slice_from(old_len);
  if (!is_utf8(added)) {
    buf.as_mut_vec().truncate(old_len);
    if (r.is_err()) return r;
    return Err(Error(Error::INVALID_UTF8));
  }
  return r;
}

// An iterator of single bytes, each a value or an Error.
class KTL_API Bytes {
 public:
  // Borrows `r`, which must outlive the iterator.
  explicit Bytes(Read& r) : r_(&r) {}
  // The next byte; None at the end of the stream; an error (Interrupted too) is
  // given as an item and not retried.
  Option<Result<u8>> next();

 private:
  Read* r_;
};

inline Bytes Read::bytes() { return Bytes(*this); }

}  // namespace ktl::io
