#include "ktl/system/io/buffered/buf_reader.hpp"

#include <cstring>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/system/io/internal/read_until.hpp"

namespace ktl::io {

Result<usize> BufReaderSpec::read(Buffer& b, Read& inner, Slice<u8> dst) {
  // Large reads into an empty buffer bypass it.
  if (b.pos() == b.filled() && dst.len() >= b.capacity()) {
    b.discard_buffer();
    return inner.read(dst);
  }
  Slice<const u8> rem = KTL_TRY(b.fill_buf(inner));
  usize n = dst.len() < rem.len() ? dst.len() : rem.len();
  if (n == 1) dst.get_unchecked(0) = rem.get_unchecked(0);
  else if (n > 0) std::memcpy(dst.as_ptr(), rem.as_ptr(), n);
  b.consume(n);
  return n;
}

Result<void> BufReaderSpec::read_buf(Buffer& b, Read& inner, BorrowedCursor cursor) {
  if (b.pos() == b.filled() && cursor.capacity() >= b.capacity()) {
    b.discard_buffer();
    return inner.read_buf(cursor);
  }
  Slice<const u8> rem = KTL_TRY(b.fill_buf(inner));
  usize n = cursor.capacity() < rem.len() ? cursor.capacity() : rem.len();
  cursor.append(rem.slice_to(n));
  b.consume(n);
  return Ok();
}

Result<usize> BufReaderSpec::read_vectored(Buffer& b, Read& inner, Slice<IoSliceMut> bufs) {
  usize total_len = 0;
  for (IoSliceMut& s : bufs) total_len += s.len();
  if (b.pos() == b.filled() && total_len >= b.capacity()) {
    b.discard_buffer();
    return inner.read_vectored(bufs);
  }
  Slice<const u8> rem = KTL_TRY(b.fill_buf(inner));
  usize nread = 0;
  for (IoSliceMut& s : bufs) {
    Slice<u8> dst = s.as_mut_slice();
    usize n = dst.len() < rem.len() - nread ? dst.len() : rem.len() - nread;
    if (n > 0) std::memcpy(dst.as_ptr(), rem.as_ptr() + nread, n);
    nread += n;
    if (nread == rem.len()) break;
  }
  b.consume(nread);
  return nread;
}

Result<usize> BufReaderSpec::read_to_end(Buffer& b, Read& inner, Vec<u8>& buf) {
  Slice<const u8> inner_buf = b.buffer();
  usize nread = inner_buf.len();
  if (buf.try_reserve(nread).is_err()) return Err(Error(ErrorKind::OutOfMemory));
  buf.extend_from_slice(inner_buf);
  b.discard_buffer();
  usize more = KTL_TRY(inner.read_to_end(buf));
  return nread + more;
}

Result<usize> BufReaderSpec::read_to_string(Buffer& b, Read& inner, String& buf) {
  if (buf.is_empty())
    return append_to_string(buf, [&](Vec<u8>& v) { return read_to_end(b, inner, v); });
  Vec<u8> bytes;
  KTL_TRY(read_to_end(b, inner, bytes));
  auto text = str::from_utf8(bytes.as_slice());
  if (text.is_err()) return Err(Error(Error::INVALID_UTF8));
  buf.push_str(text.ok_ref());
  return text.ok_ref().len();
}

namespace {
// The buffer and its reader as a source for the line walk.
struct BufferSource {
  Buffer& b;
  Read& inner;
  Result<Slice<const u8>> fill_buf() { return b.fill_buf(inner); }
  void consume(usize n) { b.consume(n); }
};
}  // namespace

Result<usize> BufReaderSpec::read_until(Buffer& b, Read& inner, u8 delim, Vec<u8>& buf) {
  BufferSource src{b, inner};
  return ::ktl::io::detail::until<true>(src, delim, &buf, nullptr);
}
Result<usize> BufReaderSpec::skip_until(Buffer& b, Read& inner, u8 delim) {
  BufferSource src{b, inner};
  return ::ktl::io::detail::until<false>(src, delim, nullptr, nullptr);
}
Result<usize> BufReaderSpec::read_line(Buffer& b, Read& inner, String& buf) {
  BufferSource src{b, inner};
  return ::ktl::io::detail::read_line(src, buf);
}

Result<u64> BufReaderSpec::seek(Buffer& b, Seek& inner, SeekFrom pos) {
  u64 result;
  if (pos.kind == SeekFrom::Kind::Current) {
    i64 remainder = static_cast<i64>(b.filled() - b.pos());
    i64 target;
    if (!__builtin_sub_overflow(pos.offset, remainder, &target)) {
      result = KTL_TRY(inner.seek(SeekFrom::Current(target)));
    } else {
      KTL_TRY(inner.seek(SeekFrom::Current(-remainder)));
      b.discard_buffer();
      result = KTL_TRY(inner.seek(SeekFrom::Current(pos.offset)));
    }
  } else {
    result = KTL_TRY(inner.seek(pos));
  }
  b.discard_buffer();
  return result;
}

Result<u64> BufReaderSpec::stream_position(Buffer& b, Seek& inner, Location loc) {
  u64 remainder = b.filled() - b.pos();
  u64 p = KTL_TRY(inner.stream_position());
  if (p < remainder)
    panicking::panic("overflow when subtracting remaining buffer size from inner stream position", loc);
  return p - remainder;
}

Result<void> BufReaderSpec::seek_relative(Buffer& b, Seek& inner, i64 offset) {
  u64 pos = b.pos();
  if (offset < 0) {
    u64 back = static_cast<u64>(-(offset + 1)) + 1;
    if (back <= pos) {
      b.unconsume(static_cast<usize>(back));
      return Ok();
    }
  } else {
    u64 new_pos;
    if (!__builtin_add_overflow(pos, static_cast<u64>(offset), &new_pos) && new_pos <= b.filled()) {
      b.consume(static_cast<usize>(offset));
      return Ok();
    }
  }
  KTL_TRY(seek(b, inner, SeekFrom::Current(offset)));
  return Ok();
}

}  // namespace ktl::io
