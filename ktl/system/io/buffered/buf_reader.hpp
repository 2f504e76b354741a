// BufReader<R>: reads from R in large chunks and serves small reads from
// memory. R is a reader held by value or a reference to one.
//
//   ktl::io::BufReader<ktl::fs::File> in(std::move(file));
//   ktl::String line;
//   KTL_TRY(in.read_line(line));
#pragma once
#include <type_traits>
#include <utility>

#include "ktl/system/io/buf_read.hpp"
#include "ktl/system/io/buffered/buffer.hpp"
#include "ktl/system/io/seek.hpp"
#include "ktl/system/io/write.hpp"
#include "ktl/system/internal/pal/unix/kernel_copy.hpp"

namespace ktl::io {

// What copy() needs to know of any BufReader, and the work of every
// BufReader<R>, done once in the library on the buffer and the reader.
class KTL_API BufReaderSpec {
 public:
  // The buffer and the reader behind it, borrowed, so copy() can write out
  // the buffered bytes and then read the rest from the source directly.
  virtual Buffer& buffer_state() = 0;
  virtual Read& inner_reader() = 0;

 protected:
  // Protected and non-virtual, so a reader cannot be deleted through this interface.
  ~BufReaderSpec() = default;

  // The read entry points of BufReader<R> on its buffer `b` and reader
  // `inner`, both borrowed for the call. When `b` is empty and the request
  // (for read_vectored, all slices together) is at least b's capacity,
  // `inner` reads into the caller's memory directly; otherwise b is
  // refilled by one read of `inner` if empty and the request is served from
  // it, so a call gives at most what one read brought. The count of bytes
  // given; 0 only at end of stream or for an empty request. An error of
  // `inner`, Interrupted too, is passed on unretried.
  static Result<usize> read(Buffer& b, Read& inner, Slice<u8> dst);
  static Result<void> read_buf(Buffer& b, Read& inner, BorrowedCursor cursor);
  static Result<usize> read_vectored(Buffer& b, Read& inner, Slice<IoSliceMut> bufs);
  // Appends the buffered bytes, then everything `inner` gives up to end of
  // stream; the count appended. OutOfMemory, with nothing taken, when room
  // for the buffered bytes cannot be reserved; on an error of `inner` the
  // bytes appended before it stay in `buf`.
  static Result<usize> read_to_end(Buffer& b, Read& inner, Vec<u8>& buf);
  // read_to_end as text; the count appended. Invalid UTF-8 gives InvalidData
  // (Error::INVALID_UTF8) and leaves `buf` as it was, the bytes consumed.
  // When `buf` is not empty the bytes go through a scratch vector, so an
  // error of `inner` also drops what was read before it.
  static Result<usize> read_to_string(Buffer& b, Read& inner, String& buf);
  // Appends (read_until) or drops (skip_until) the bytes through the first
  // `delim` or up to end of stream; their count, `delim` included.
  // Interrupted is retried; on any other error the bytes taken before it
  // stay consumed (and, for read_until, in `buf`). One scan of each fill.
  static Result<usize> read_until(Buffer& b, Read& inner, u8 delim, Vec<u8>& buf);
  static Result<usize> skip_until(Buffer& b, Read& inner, u8 delim);
  // read_until('\n') into a String; the count appended. When the appended
  // bytes are not UTF-8, `buf` is put back to its old length and the result
  // is InvalidData (Error::INVALID_UTF8), or the read error if there was one.
  // All-ASCII lines skip the UTF-8 validator.
  static Result<usize> read_line(Buffer& b, Read& inner, String& buf);
  // Seeks `inner` and discards the buffer; the new position from the start.
  // SeekFrom::Current counts from the logical position (the buffered bytes
  // not yet read are subtracted first; if that overflows, two seeks are made).
  // On an error of `inner` the buffer is kept, unless the error came from
  // the second of those seeks.
  static Result<u64> seek(Buffer& b, Seek& inner, SeekFrom pos);
  // The logical position: that of `inner` less the unread buffered bytes,
  // the buffer kept. Panics, at `loc`, when `inner` reports
  // a position smaller than the bytes buffered.
  static Result<u64> stream_position(Buffer& b, Seek& inner, Location loc = Location::caller());
  // Moves by `offset` within the buffer, without I/O, when the target lies
  // between its start and the end of the bytes read in; otherwise
  // seek(SeekFrom::Current(offset)), which discards it.
  static Result<void> seek_relative(Buffer& b, Seek& inner, i64 offset);
};

// The body of BufReader<R>.
template <class R>
class BufReaderCore : public BufRead, public BufReaderSpec, public sys::pal::unix::kernel_copy::CopyRead {
 public:
  // Takes (or, for a reference R, borrows) the reader; buffers `capacity`
  // bytes, allocated now but initialised only as reads fill them.
  explicit BufReaderCore(R inner, usize capacity = DEFAULT_BUF_SIZE)
      : buf_(capacity), inner_(std::forward<R>(inner)) {}

  // Borrow the reader. Reading through get_mut skips the buffered bytes.
  const std::remove_reference_t<R>& get_ref() const { return inner_; }
  std::remove_reference_t<R>& get_mut() { return inner_; }
  // The unread bytes.
  Slice<const u8> buffer() const { return buf_.buffer(); }
  usize capacity() const { return buf_.capacity(); }
  // The reader; buffered bytes are lost.
  R into_inner() && { return std::forward<R>(inner_); }
  R into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  void discard_buffer() { buf_.discard_buffer(); }

  Result<usize> read(Slice<u8> dst) override { return BufReaderSpec::read(buf_, inner_, dst); }
  Result<void> read_buf(BorrowedCursor cursor) override {
    return BufReaderSpec::read_buf(buf_, inner_, cursor);
  }
  Result<usize> read_vectored(Slice<IoSliceMut> bufs) override {
    return BufReaderSpec::read_vectored(buf_, inner_, bufs);
  }
  bool is_read_vectored() const override { return inner_.is_read_vectored(); }
  Result<void> read_exact(Slice<u8> dst) override {
    if (buf_.consume_with(dst.len(), [&](Slice<const u8> s) { dst.copy_from_slice(s); })) return Ok();
    return default_read_exact(*this, dst);
  }
  Result<void> read_buf_exact(BorrowedCursor cursor) override {
    if (buf_.consume_with(cursor.capacity(), [&](Slice<const u8> s) { cursor.append(s); })) return Ok();
    return default_read_buf_exact(*this, cursor);
  }
  Result<usize> read_to_end(Vec<u8>& buf) override { return BufReaderSpec::read_to_end(buf_, inner_, buf); }
  Result<usize> read_to_string(String& buf) override {
    return BufReaderSpec::read_to_string(buf_, inner_, buf);
  }
  Result<Slice<const u8>> fill_buf() override { return buf_.fill_buf(inner_); }
  void consume(usize amount) override { buf_.consume(amount); }
  // The line algorithms, run on the buffer directly.
  Result<usize> read_until(u8 delim, Vec<u8>& buf) override {
    return BufReaderSpec::read_until(buf_, inner_, delim, buf);
  }
  Result<usize> skip_until(u8 delim) override { return BufReaderSpec::skip_until(buf_, inner_, delim); }
  Result<usize> read_line(String& buf) override { return BufReaderSpec::read_line(buf_, inner_, buf); }

  // For copy(): the buffer and the reader, borrowed.
  Buffer& buffer_state() override { return buf_; }
  Read& inner_reader() override { return inner_; }

  // Kernel copies: the buffered bytes go out first, then the inner
  // reader's; everything else is the inner reader's answer.
  Result<u64> drain_to(Write& w, u64 limit) override {
    Slice<const u8> b = buf_.buffer();
    // With 10 bytes buffered, a limit of 4 gives n = 4 and leaves nothing for the inner reader; a
    // limit of 100 gives n = 10 and leaves 90.
    usize n = b.len() < limit ? b.len() : static_cast<usize>(limit);
    if (n != 0) KTL_TRY(w.write_all(b.slice_to(n)));
    // Consumed only after write_all() succeeded, so a failed write leaves the bytes in the buffer.
    buf_.consume(n);
    // n never exceeds limit, so the subtraction cannot wrap.
    u64 more = KTL_TRY(sys::pal::unix::kernel_copy::drain_to(inner_, w, limit - n));
    return u64(n) + more;
  }
  // Kernel copies: what they move past the buffer is the inner reader's to account, and its limit.
  void taken(u64 bytes) override { sys::pal::unix::kernel_copy::taken(inner_, bytes); }
  u64 min_limit() const override { return sys::pal::unix::kernel_copy::min_limit(inner_); }
  // The inner reader's descriptor for the kernel-copy path (the buffer drains first).
  sys::pal::unix::kernel_copy::CopyParams properties() const override {
    return sys::pal::unix::kernel_copy::read_properties(inner_);
  }

 protected:
  Buffer buf_;  // the unread bytes taken from the reader
  R inner_;  // the reader, held as R
};

// SEEK is worked out from R and is not meant to be passed by hand; it selects the specialisation
// below when the inner reader derives from Seek.
template <class R, bool SEEK = std::is_base_of_v<Seek, std::remove_reference_t<R>>>
class BufReader final : public BufReaderCore<R> {
 public:
  using BufReaderCore<R>::BufReaderCore;
};

template <class R>
class BufReader<R, true> final : public BufReaderCore<R>, public Seek {
 public:
  using BufReaderCore<R>::BufReaderCore;
  // The buffer is discarded after every seek.
  Result<u64> seek(SeekFrom pos) override { return BufReaderSpec::seek(this->buf_, this->inner_, pos); }
  Result<u64> stream_position() override {
    return BufReaderSpec::stream_position(this->buf_, this->inner_);
  }
  // Moves within the buffer when the target is in it; seeks otherwise.
  Result<void> seek_relative(i64 offset) override {
    return BufReaderSpec::seek_relative(this->buf_, this->inner_, offset);
  }
};

// BufReader(reader) owns the reader.
template <class R>
BufReader(R&&) -> BufReader<std::decay_t<R>>;

}  // namespace ktl::io

namespace ktl::fmt {
template <class R, bool S>
  requires Implements<Debug, std::remove_cvref_t<R>>
struct Debug<io::BufReader<R, S>> {
  static Result fmt(const io::BufReader<R, S>& r, Formatter& f) {
    // Prints the unread count and the capacity, not the bytes themselves.
    io::BufferFill fill{r.buffer().len(), r.capacity()};
    return f.debug_struct_field2_finish("BufReader", "reader", r.get_ref(), "buffer", fill);
  }
};
}  // namespace ktl::fmt
