/*
 * Implements the defaults of Read on top of a reader's own `read`. The virtual methods forward to
 * the default_* functions, which call back through the same object, so an overridden read or
 * read_buf also serves the larger operations. Reading to a string runs the read-to-end loop and
 * then checks the text; that loop calls read_buf, whose default calls read. The loops that gather
 * a complete result retry interrupted reads, while the single-step functions pass the interruption
 * to their caller.
 */
#include "ktl/system/io/read.hpp"

#include <limits>

#include "ktl/system/io/adapters.hpp"
#include "ktl/system/io/internal/read_until.hpp"

namespace ktl::io {

Result<usize> Read::read_vectored(Slice<IoSliceMut> bufs) { return default_read_vectored(*this, bufs); }
Result<usize> Read::read_to_end(Vec<u8>& buf) { return default_read_to_end(*this, buf, None); }
Result<usize> Read::read_to_string(String& buf) { return default_read_to_string(*this, buf, None); }
Result<void> Read::read_exact(Slice<u8> buf) { return default_read_exact(*this, buf); }
Result<void> Read::read_buf(BorrowedCursor cursor) { return default_read_buf(*this, cursor); }
Result<void> Read::read_buf_exact(BorrowedCursor cursor) { return default_read_buf_exact(*this, cursor); }
// The Take holds a reference, so this reader must outlive it and moves forward as the Take is
// read.
Take<Read&, false> Read::take(u64 limit) { return Take<Read&, false>(*this, limit); }

bool is_utf8(Slice<const u8> bytes) {
  // The validator only sees what follows the ASCII prefix, which starts at
  // a character boundary.
  usize i = detail::ascii_prefix(bytes.as_ptr(), bytes.len());
  return i == bytes.len() || str::from_utf8(bytes.slice_from(i)).is_ok();
}

Result<usize> default_read_vectored(Read& r, Slice<IoSliceMut> bufs) {
  for (IoSliceMut& b : bufs)
    if (b.len() != 0) return r.read(b.as_mut_slice());
  // With no room in any buffer the reader is still called, so it can report an error of its own.
  return r.read(Slice<u8>());
}

Result<void> default_read_buf(Read& r, BorrowedCursor cursor) {
  // `read` takes a plain byte slice, so the free space is initialised first. The cursor advances
  // only after a successful read, and only by the count returned.
  Slice<u8> space = cursor.ensure_init();
  usize n = KTL_TRY(r.read(space));
  cursor.advance(n);
  return Ok();
}

// Shrinks `buf` from the front after each read: for 10 bytes, reads of 4 and 6 finish it. An empty
// `buf` succeeds without a read. On failure the bytes already stored stay there, but their number
// isn't reported.
Result<void> default_read_exact(Read& r, Slice<u8> buf) {
  while (!buf.is_empty()) {
    Result<usize> got = r.read(buf);
    if (got.is_err()) {
      if (got.err_ref().is_interrupted()) continue;
      return Err(std::move(got).unwrap_err_unchecked());
    }
    usize n = got.ok_ref();
    if (n == 0) break;
    buf = buf.slice_from(n);
  }
  if (!buf.is_empty()) return Err(Error(Error::READ_EXACT_EOF));
  return Ok();
}

Result<void> default_read_buf_exact(Read& r, BorrowedCursor cursor) {
  while (cursor.capacity() > 0) {
    usize before = cursor.written();
    // read_buf returns no count, so progress is judged by comparing written() before and after; no
    // change means the end of the stream. The reborrow leaves `cursor` usable for the next round.
    Result<void> got = r.read_buf(cursor.reborrow());
    if (got.is_err()) {
      if (got.err_ref().is_interrupted()) continue;
      return got;
    }
    if (cursor.written() == before) return Err(Error(Error::READ_EXACT_EOF));
  }
  return Ok();
}

namespace {
// Reads up to PROBE_SIZE bytes through a stack array and appends them.
Result<usize> small_probe_read(Read& r, Vec<u8>& buf) {
  u8 probe[PROBE_SIZE] = {};
  for (;;) {
    Result<usize> got = r.read(Slice<u8>(probe));
    if (got.is_err()) {
      if (got.err_ref().is_interrupted()) continue;
      return got;
    }
    usize n = got.ok_ref();
    buf.extend_from_slice(Slice<const u8>(probe, n));
    return n;
  }
}
}  // namespace

Result<usize> default_read_to_end(Read& r, Vec<u8>& buf, Option<usize> size_hint) {
  const usize start_len = buf.len();
  const usize start_cap = buf.capacity();
  usize max_read_size = DEFAULT_BUF_SIZE;
  if (size_hint.is_some()) {
    usize h = size_hint.unwrap_unchecked(), plus, rounded;
    // Leaves 1024 bytes of slack over the hint and rounds up to a multiple of 8192: a hint of
    // 10000 gives 11024, then 16384. If either addition overflows, the plain default is used.
    if (__builtin_add_overflow(h, usize(1024), &plus) ||
        __builtin_add_overflow(plus, DEFAULT_BUF_SIZE - 1, &rounded))
      max_read_size = DEFAULT_BUF_SIZE;
    else
      max_read_size = rounded / DEFAULT_BUF_SIZE * DEFAULT_BUF_SIZE;
  }
  bool no_hint = size_hint.is_none() || size_hint.unwrap_unchecked() == 0;
  // With little spare room and no useful hint, a stack probe looks for the end of the stream
  // before this function reserves heap space.
  if (no_hint && buf.capacity() - buf.len() < PROBE_SIZE) {
    usize n = KTL_TRY(small_probe_read(r, buf));
    if (n == 0) return usize(0);
  }
  usize initialized = 0;  // spare bytes the reader initialised last time
  usize consecutive_short_reads = 0;
  for (;;) {
    // The data exactly filled the capacity the caller came with. Probing first avoids growing a
    // vector that was sized correctly; once it has grown, this test no longer holds.
    if (buf.len() == buf.capacity() && buf.capacity() == start_cap) {
      usize n = KTL_TRY(small_probe_read(r, buf));
      if (n == 0) return buf.len() - start_len;
    }
    if (buf.len() == buf.capacity()) {
      // A failed reservation is returned as an error, and what was read so far stays in `buf`.
      if (buf.try_reserve(PROBE_SIZE).is_err()) return Err(Error(ErrorKind::OutOfMemory));
    }
    usize spare = buf.spare_capacity();
    usize buf_len = spare < max_read_size ? spare : max_read_size;
    constexpr usize ISIZE_MAX = static_cast<usize>(std::numeric_limits<isize>::max());
    if (buf_len > ISIZE_MAX) buf_len = ISIZE_MAX;
    // Tells the new window how many of its leading bytes the last round already initialised, so
    // they needn't be initialised again.
    BorrowedBuf read_buf(buf.spare_ptr(), buf_len, initialized);
    Result<void> res = Ok();
    for (;;) {
      res = r.read_buf(read_buf.unfilled());
      if (res.is_err() && res.err_ref().is_interrupted()) continue;
      break;
    }
    usize unfilled_but_initialized = read_buf.init_len() - read_buf.len();
    usize bytes_read = read_buf.len();
    bool was_fully_initialized = read_buf.init_len() == buf_len;
    buf.set_len(buf.len() + bytes_read);  // keep the data even if the read failed
    if (res.is_err()) return Err(std::move(res).unwrap_err_unchecked());
    if (bytes_read == 0) return buf.len() - start_len;
    if (bytes_read < buf_len) ++consecutive_short_reads;
    else consecutive_short_reads = 0;
    initialized = unfilled_but_initialized;
    if (size_hint.is_none()) {
      // Two short reads in a row without the whole window being initialised show that a large
      // window costs this reader no extra initialisation, so the cap is lifted.
      if (!was_fully_initialized && consecutive_short_reads >= 2) max_read_size = ~usize(0);
      // A reader that fills the whole window gets a larger one: 8192 becomes 16384, and doubling
      // stops at the largest usize instead of wrapping.
      if (buf_len >= max_read_size && bytes_read == buf_len)
        max_read_size = max_read_size > ~usize(0) / 2 ? ~usize(0) : max_read_size * 2;
    }
  }
}

Result<usize> default_read_to_string(Read& r, String& buf, Option<usize> size_hint) {
  return append_to_string(buf, [&](Vec<u8>& v) { return default_read_to_end(r, v, size_hint); });
}

Option<Result<u8>> Bytes::next() {
  // A single read per item: an interruption is the caller's to retry.
  u8 byte = 0;
  Result<usize> got = r_->read(Slice<u8>(&byte, 1));
  if (got.is_err()) return Option<Result<u8>>(Result<u8>(Err(std::move(got).unwrap_err_unchecked())));
  if (got.ok_ref() == 0) return None;
  return Option<Result<u8>>(Result<u8>(Ok(byte)));
}

}  // namespace ktl::io
