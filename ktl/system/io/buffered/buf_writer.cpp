/*
 * Gathers small writes in a fixed-capacity vector and hands them to the inner writer in larger
 * pieces. Data that does not fit makes the buffer flush first, and data at least as large as the
 * whole buffer then goes straight to the inner writer. Bytes reach that writer in the order they
 * were given, because a direct write happens only while the buffer is empty. The calls into the
 * inner writer are bracketed by panicked_, which the destructor's flush in the header consults.
 */
#include "ktl/system/io/buffered/buf_writer.hpp"

#include <cstring>

#include "ktl/foundation/fmt/format_string.hpp"

namespace ktl::io {

namespace {
// Removes the written prefix when it goes out of scope, also while unwinding.
struct WrittenGuard {
  Vec<u8>& buf;
  usize written = 0;
  ~WrittenGuard() {
    if (written == 0) return;
    usize rest = buf.len() - written;
    // The ranges may overlap, hence memmove. With 10 bytes buffered and 4 written, the last 6 move
    // to the front and the length becomes 6.
    if (rest > 0) std::memmove(buf.as_mut_ptr(), buf.as_ptr() + written, rest);
    buf.set_len(rest);
  }
};
}  // namespace

Result<void> BufWriterBase::flush_buf(Write& inner) {
  WrittenGuard g{buf_};
  while (g.written < buf_.len()) {
    // If the call unwinds, the reset below is skipped and the flag stays set, so drop_flush() will
    // not write the same bytes again.
    panicked_ = true;
    Result<usize> r = inner.write(buf_.as_slice().slice_from(g.written));
    panicked_ = false;
    if (r.is_err()) {
      if (r.err_ref().is_interrupted()) continue;
      return Err(std::move(r).unwrap_err_unchecked());
    }
    usize n = r.ok_ref();
    // A writer that accepts nothing would keep this loop running forever, so zero counts as an
    // error.
    if (n == 0)
      return Err(Error(KTL_CONST_IO_ERROR(ErrorKind::WriteZero, "failed to write the buffered data")));
    g.written += n;
  }
  return Ok();
}

usize BufWriterBase::write_to_buf(Slice<const u8> buf) {
  usize n = buf.len() < spare_capacity() ? buf.len() : spare_capacity();
  write_to_buffer_unchecked(buf.slice_to(n));
  return n;
}

Result<usize> BufWriterBase::write_cold(Write& inner, Slice<const u8> buf) {
  if (buf.len() > spare_capacity()) KTL_TRY(flush_buf(inner));
  // The buffer is empty whenever this holds: either it was just flushed, or buf fitted into a
  // spare capacity equal to the full one. With capacity 8 and 5 bytes held, 4 new bytes cause a
  // flush and are then buffered, while 9 cause a flush and go out directly.
  if (buf.len() >= capacity()) {
    panicked_ = true;
    Result<usize> r = inner.write(buf);
    panicked_ = false;
    return r;
  }
  write_to_buffer_unchecked(buf);
  return buf.len();
}

Result<void> BufWriterBase::write_all_cold(Write& inner, Slice<const u8> buf) {
  if (buf.len() > spare_capacity()) KTL_TRY(flush_buf(inner));
  if (buf.len() >= capacity()) {
    panicked_ = true;
    Result<void> r = inner.write_all(buf);
    panicked_ = false;
    return r;
  }
  write_to_buffer_unchecked(buf);
  return Ok();
}

Result<usize> BufWriterBase::write_vectored(Write& inner, Slice<const IoSlice> bufs) {
  if (inner.is_write_vectored()) {
    usize total = 0;
    for (const IoSlice& b : bufs) {
      // Saturates on overflow, which still compares as too large to buffer. Nothing is copied
      // until the full total is known to fit.
      total = __builtin_add_overflow(total, b.len(), &total) ? ~usize(0) : total;
      if (total > spare_capacity() && !buf_.is_empty()) KTL_TRY(flush_buf(inner));
      if (total >= capacity()) {
        panicked_ = true;
        Result<usize> r = inner.write_vectored(bufs);
        panicked_ = false;
        return r;
      }
    }
    for (const IoSlice& b : bufs) write_to_buffer_unchecked(b.as_slice());
    return total;
  }
  usize i = 0;
  while (i < bufs.len() && bufs.get_unchecked(i).len() == 0) ++i;
  // Zero is returned only for input without bytes, as callers may read it as a writer that accepts
  // no more.
  if (i == bufs.len()) return usize(0);
  Slice<const u8> first = bufs.get_unchecked(i).as_slice();
  if (first.len() > spare_capacity()) KTL_TRY(flush_buf(inner));
  if (first.len() >= capacity()) {
    panicked_ = true;
    Result<usize> r = inner.write(first);
    panicked_ = false;
    return r;
  }
  write_to_buffer_unchecked(first);
  usize total = first.len();
  // Takes further slices only while they fit whole. With capacity 8, an empty buffer and slices of
  // 3, 4 and 2 bytes, the first two are copied and 7 is returned.
  for (++i; i < bufs.len(); ++i) {
    Slice<const u8> b = bufs.get_unchecked(i).as_slice();
    if (b.len() > spare_capacity()) break;
    write_to_buffer_unchecked(b);
    total += b.len();
  }
  return total;
}

}  // namespace ktl::io

namespace ktl::fmt {
Result Display<io::WriterPanicked>::fmt(const io::WriterPanicked&, Formatter& f) {
  return f.pad("BufWriter inner writer panicked, what data remains unwritten is not known");
}
Result Debug<io::WriterPanicked>::fmt(const io::WriterPanicked& w, Formatter& f) {
  io::BufferFill fill{w.buffer().len(), w.buffer().capacity()};
  return f.debug_struct_field1_finish("WriterPanicked", "buffer", fill);
}
}  // namespace ktl::fmt
