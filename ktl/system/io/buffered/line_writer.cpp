/*
 * Sends data to the inner writer up to the last newline and keeps the unfinished line in the
 * BufWriter's buffer. Each write looks for the last newline in its input: without one the data is
 * simply buffered, with one the old buffer contents go out before the new lines. When the inner
 * writer takes only part of the lines, write() buffers some of the rest and reports a short count,
 * and a buffer left ending in a newline is flushed by the next call.
 */
#include "ktl/system/io/buffered/line_writer.hpp"

#include <string.h>

namespace ktl::io {

namespace {
// The index of the last '\n', if any.
Option<usize> last_newline(Slice<const u8> buf) {
  // An empty slice may carry no usable pointer, so it is not passed to memrchr().
  if (buf.is_empty()) return None;
  const void* p = ::memrchr(buf.as_ptr(), '\n', buf.len());
  if (p == nullptr) return None;
  return usize(static_cast<const u8*>(p) - buf.as_ptr());
}
}  // namespace

Result<void> LineWriterShim::flush_if_completed_line() {
  Slice<const u8> b = buffer_.buffer();
  // A trailing newline means that an earlier write() could not deliver a finished line. It has to
  // leave before the start of a new line is added behind it.
  if (!b.is_empty() && b.get_unchecked(b.len() - 1) == '\n') return buffer_.flush_buf(inner_);
  return Ok();
}

Result<usize> LineWriterShim::buffered_write(Slice<const u8> buf) {
  if (buf.len() < buffer_.spare_capacity()) {
    buffer_.write_to_buffer_unchecked(buf);
    return buf.len();
  }
  return buffer_.write_cold(inner_, buf);
}

Result<void> LineWriterShim::buffered_write_all(Slice<const u8> buf) {
  if (buf.len() < buffer_.spare_capacity()) {
    buffer_.write_to_buffer_unchecked(buf);
    return Ok();
  }
  return buffer_.write_all_cold(inner_, buf);
}

Result<usize> LineWriterShim::write(Slice<const u8> buf) {
  Option<usize> nl = last_newline(buf);
  if (nl.is_none()) {
    KTL_TRY(flush_if_completed_line());
    return buffered_write(buf);
  }
  // One past the last newline, so it is also the length of the finished lines.
  usize newline_idx = nl.unwrap_unchecked() + 1;
  KTL_TRY(buffer_.flush_buf(inner_));
  Slice<const u8> lines = buf.slice_to(newline_idx);
  // A single attempt, because write() must be able to report how much was taken. The buffer is
  // empty from here on, so a tail of up to capacity() bytes fits.
  usize flushed = KTL_TRY(inner_.write(lines));
  if (flushed == 0) return usize(0);
  Slice<const u8> tail;
  if (flushed >= newline_idx) {
    tail = buf.slice_from(newline_idx);
    // An unfinished line this long is left to the caller, who sees the short count and offers it
    // again.
    if (tail.len() >= buffer_.capacity()) return flushed;
  } else if (newline_idx - flushed <= buffer_.capacity()) {
    // For "ab\ncd" with 1 byte accepted, "b\n" is buffered and 3 is returned; with 3 accepted,
    // "cd" is buffered and 5 is returned.
    tail = buf.slice(flushed, newline_idx);
  } else {
    Slice<const u8> scan = buf.slice_from(flushed);
    scan = scan.slice_to(scan.len() < buffer_.capacity() ? scan.len() : buffer_.capacity());
    // The remaining lines exceed the buffer, so cut the window after its last newline if it has
    // one. With capacity 4, "ab\ncdef\n" and 1 byte accepted, the window "b\ncd" is cut to "b\n".
    Option<usize> in_scan = last_newline(scan);
    tail = in_scan.is_some() ? scan.slice_to(in_scan.unwrap_unchecked() + 1) : scan;
  }
  usize buffered = buffer_.write_to_buf(tail);
  return flushed + buffered;
}

Result<void> LineWriterShim::flush() {
  KTL_TRY(buffer_.flush_buf(inner_));
  return inner_.flush();
}

Result<void> LineWriterShim::write_all(Slice<const u8> buf) {
  Option<usize> nl = last_newline(buf);
  if (nl.is_none()) {
    KTL_TRY(flush_if_completed_line());
    return buffered_write_all(buf);
  }
  usize split = nl.unwrap_unchecked() + 1;
  Slice<const u8> lines = buf.slice_to(split), tail = buf.slice_from(split);
  if (buffer_.buffer().is_empty()) {
    KTL_TRY(inner_.write_all(lines));
  } else {
    // One write call for the buffered bytes and the new lines together.
    KTL_TRY(buffered_write_all(lines));
    // Has nothing left to do if the lines were too large to buffer and already went out directly.
    KTL_TRY(buffer_.flush_buf(inner_));
  }
  return buffered_write_all(tail);
}

Result<usize> LineWriterShim::write_vectored(Slice<const IoSlice> bufs) {
  if (!inner_.is_write_vectored()) {
    for (const IoSlice& b : bufs)
      if (b.len() != 0) return write(b.as_slice());
    return usize(0);
  }
  Option<usize> last = None;
  // Searches from the back, so the slice found ends the part that is written through, including
  // any text after its newline.
  for (usize i = bufs.len(); i > 0; --i)
    if (last_newline(bufs.get_unchecked(i - 1).as_slice()).is_some()) {
      last = i - 1;
      break;
    }
  if (last.is_none()) {
    KTL_TRY(flush_if_completed_line());
    return buffer_.write_vectored(inner_, bufs);
  }
  usize li = last.unwrap_unchecked();
  KTL_TRY(buffer_.flush_buf(inner_));
  Slice<const IoSlice> lines = bufs.slice_to(li + 1), tail = bufs.slice_from(li + 1);
  usize flushed = KTL_TRY(inner_.write_vectored(lines));
  if (flushed == 0) return usize(0);
  usize lines_len = 0;
  for (const IoSlice& b : lines) lines_len = __builtin_add_overflow(lines_len, b.len(), &lines_len) ? ~usize(0) : lines_len;
  // Some line bytes were not accepted. Buffering the tail now would put it ahead of them.
  if (flushed < lines_len) return flushed;
  usize buffered = 0;
  for (const IoSlice& b : tail) {
    if (b.len() == 0) continue;
    usize n = buffer_.write_to_buf(b.as_slice());
    // Empty slices were skipped, so zero means that the buffer is full. With 4 bytes free and
    // slices of 3, 3 and 2, the copies are 3, 1 and 0.
    if (n == 0) break;
    buffered += n;
  }
  return flushed + buffered;
}

}  // namespace ktl::io
