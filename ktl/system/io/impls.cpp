/*
 * Implements byte reading from and writing to memory. The slice reader and writer keep one slice,
 * rest_, of what is still unread or unfilled, and each transfer cuts the handled bytes off its
 * front, so a slice that runs out gives short counts or errors. The vector writer appends and
 * grows instead, so it reports full writes.
 */
#include "ktl/system/io/impls.hpp"

#include <cstring>

namespace ktl::io {

namespace {
// Copies the smaller of the two lengths and advances the caller's slice by it; an empty side gives
// 0.
usize take_into(Slice<const u8>& rest, Slice<u8> buf) {
  usize n = buf.len() < rest.len() ? buf.len() : rest.len();
  if (n == 1) buf.get_unchecked(0) = rest.get_unchecked(0);  // no copy call for one byte
  else if (n > 0) std::memcpy(buf.as_ptr(), rest.as_ptr(), n);
  rest = rest.slice_from(n);
  return n;
}
}  // namespace

Result<usize> SliceReader::read(Slice<u8> buf) { return take_into(rest_, buf); }

Result<usize> SliceReader::read_vectored(Slice<IoSliceMut> bufs) {
  usize total = 0;
  for (IoSliceMut& b : bufs) {
    total += take_into(rest_, b.as_mut_slice());
    // Once the source is drained, later buffers could only receive 0 bytes.
    if (rest_.is_empty()) break;
  }
  return total;
}

Result<void> SliceReader::read_exact(Slice<u8> buf) {
  if (buf.len() > rest_.len()) {
    // A short source is used up although nothing is copied into buf.
    rest_ = rest_.slice_from(rest_.len());
    return Err(Error(Error::READ_EXACT_EOF));
  }
  take_into(rest_, buf);
  return Ok();
}

Result<void> SliceReader::read_buf(BorrowedCursor cursor) {
  usize n = cursor.capacity() < rest_.len() ? cursor.capacity() : rest_.len();
  cursor.append(rest_.slice_to(n));
  rest_ = rest_.slice_from(n);
  return Ok();
}

Result<usize> SliceReader::read_to_end(Vec<u8>& buf) {
  usize n = rest_.len();
  // Reserving before appending means a failed allocation leaves both the unread bytes and the
  // contents of buf in place.
  if (buf.try_reserve(n).is_err()) return Err(Error(ErrorKind::OutOfMemory));
  buf.extend_from_slice(rest_);
  rest_ = rest_.slice_from(n);
  return n;
}

Result<usize> SliceReader::read_to_string(String& buf) {
  // The whole rest is validated before buf is touched, so invalid UTF-8 neither appends text nor
  // consumes input.
  auto text = str::from_utf8(rest_);
  if (text.is_err()) return Err(Error(Error::INVALID_UTF8));
  usize n = rest_.len();
  if (buf.try_reserve(n).is_err()) return Err(Error(ErrorKind::OutOfMemory));
  buf.push_str(text.ok_ref());
  rest_ = rest_.slice_from(n);
  return n;
}

Result<usize> SliceWriter::write(Slice<const u8> buf) {
  usize n = buf.len() < rest_.len() ? buf.len() : rest_.len();
  if (n > 0) std::memcpy(rest_.as_ptr(), buf.as_ptr(), n);
  rest_ = rest_.slice_from(n);
  return n;
}

Result<usize> SliceWriter::write_vectored(Slice<const IoSlice> bufs) {
  usize total = 0;
  for (const IoSlice& b : bufs) {
    usize n = KTL_TRY(write(b.as_slice()));
    total += n;
    // A short write means the destination is full, so the remaining buffers are skipped.
    if (n < b.len()) break;
  }
  return total;
}

Result<void> SliceWriter::write_all(Slice<const u8> buf) {
  usize n = KTL_TRY(write(buf));
  // The part that fitted stays written: with room for 3 of 5 bytes, 3 are copied and the error
  // follows.
  if (n < buf.len()) return Err(Error(Error::WRITE_ALL_EOF));
  return Ok();
}

usize append_vectored(Vec<u8>& v, Slice<const IoSlice> bufs) {
  usize total = 0;
  for (const IoSlice& b : bufs) total += b.len();
  // Summing the lengths first lets one reservation cover all the appends.
  v.reserve(total);
  for (const IoSlice& b : bufs) v.extend_from_slice(b.as_slice());
  return total;
}

Result<usize> VecWriter::write(Slice<const u8> buf) {
  v_.extend_from_slice(buf);
  return buf.len();
}
Result<usize> VecWriter::write_vectored(Slice<const IoSlice> bufs) { return append_vectored(v_, bufs); }
Result<void> VecWriter::write_all(Slice<const u8> buf) {
  v_.extend_from_slice(buf);
  return Ok();
}
Result<void> VecWriter::write_all_vectored(Slice<IoSlice> bufs) {
  append_vectored(v_, bufs);
  return Ok();
}

}  // namespace ktl::io
