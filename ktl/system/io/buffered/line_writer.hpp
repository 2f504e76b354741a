// LineWriter<W>: a BufWriter that also pushes every completed line to W.
// LineWriterShim applies the line logic to any BufWriter for one call.
//
//   ktl::io::LineWriter<ktl::fs::File> log(std::move(file));
//   KTL_TRY(ktl::write(log, "started {}\n", id));   // reaches the file at the newline
#pragma once
#include <utility>

#include "ktl/system/io/buffered/buf_writer.hpp"

namespace ktl::io {

// A BufWriter seen as a line writer: text up to the last newline goes through at once.
class KTL_API LineWriterShim final : public Write {
 public:
  // Borrows both for one call: `buffer` is a BufWriter's state and `inner` its writer.
  LineWriterShim(BufWriterBase& buffer, Write& inner) : buffer_(buffer), inner_(inner) {}

  Result<usize> write(Slice<const u8> buf) override;
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
  bool is_write_vectored() const override { return inner_.is_write_vectored(); }
  Result<void> flush() override;
  Result<void> write_all(Slice<const u8> buf) override;

 private:
  // An earlier line that was only partly written is retried first.
  Result<void> flush_if_completed_line();
  // These two buffer without looking for newlines, following the same fast and cold paths as
  // BufWriterCore.
  Result<usize> buffered_write(Slice<const u8> buf);
  Result<void> buffered_write_all(Slice<const u8> buf);

  BufWriterBase& buffer_;
  Write& inner_;
};

// Buffers writes to W until a newline.
template <class W>
class LineWriter final : public Write, public sys::pal::unix::kernel_copy::CopyWrite {
 public:
  // Takes (or, for a reference W, borrows) the writer; buffers `capacity` bytes.
  explicit LineWriter(W inner, usize capacity = 1024) : inner_(std::forward<W>(inner), capacity) {}

  // Borrow the writer, or the BufWriter under the line rules. Writing through
  // get_mut bypasses the buffered bytes.
  const std::remove_reference_t<W>& get_ref() const { return inner_.get_ref(); }
  std::remove_reference_t<W>& get_mut() { return inner_.get_mut(); }
  const BufWriter<W>& buf_writer() const { return inner_; }
  // Flushes, then gives the writer back; on failure the BufWriter (with its unwritten bytes) comes back inside the error.
  ktl::Result<W, IntoInnerError<BufWriter<W>>> into_inner() && { return std::move(inner_).into_inner(); }
  ktl::Result<W, IntoInnerError<BufWriter<W>>> into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

  Result<usize> write(Slice<const u8> buf) override { return shim().write(buf); }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override { return shim().write_vectored(bufs); }
  // Asks the wrapped writer, because BufWriter itself answers true regardless of what it wraps.
  bool is_write_vectored() const override { return inner_.get_ref().is_write_vectored(); }
  Result<void> flush() override { return shim().flush(); }
  Result<void> write_all(Slice<const u8> buf) override { return shim().write_all(buf); }
  // The inner writer's descriptor for the kernel-copy path (this one is flushed first).
  sys::pal::unix::kernel_copy::CopyParams properties() const override { return inner_.properties(); }

 private:
  // Built anew for each call: a stored shim would still refer to the old object after this one is
  // moved.
  LineWriterShim shim() { return LineWriterShim(inner_, inner_.inner_writer()); }
  BufWriter<W> inner_;
};

// LineWriter(writer) owns the writer.
template <class W>
LineWriter(W&&) -> LineWriter<std::decay_t<W>>;

}  // namespace ktl::io

namespace ktl::fmt {
template <class W>
  requires Implements<Debug, std::remove_cvref_t<W>>
struct Debug<io::LineWriter<W>> {
  static Result fmt(const io::LineWriter<W>& w, Formatter& f) {
    io::BufferFill fill{w.buf_writer().buffer().len(), w.buf_writer().capacity()};
    return f.debug_struct_field2_finish("LineWriter", "writer", w.get_ref(), "buffer", fill);
  }
};
}  // namespace ktl::fmt
