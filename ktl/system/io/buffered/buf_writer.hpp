// BufWriter<W>: collects small writes and passes them to W in large chunks.
// W is a writer held by value or a reference to one.
//
//   ktl::io::BufWriter<ktl::fs::File> out(std::move(file));
//   KTL_TRY(out.write_all(bytes));
//   KTL_TRY(out.flush());            // the destructor flushes too, ignoring errors
#pragma once
#include "ktl/system/internal/pal/unix/kernel_copy.hpp"
#include <type_traits>
#include <utility>

#include "ktl/system/io/buffered/buffer.hpp"
#include "ktl/system/io/read.hpp"
#include "ktl/system/io/seek.hpp"
#include "ktl/system/io/write.hpp"

namespace ktl::io {

// The buffered bytes of a BufWriter whose inner writer panicked.
class KTL_API WriterPanicked {
 public:
  // Takes the bytes that were buffered; into_inner consumes this and gives
  // them back, buffer() borrows them. They may have been partly written already.
  explicit WriterPanicked(Vec<u8>&& buf) : buf_(std::move(buf)) {}
  Vec<u8> into_inner() && { return std::move(buf_); }
  Vec<u8> into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  const Vec<u8>& buffer() const { return buf_; }

 private:
  Vec<u8> buf_;
};

// The writer-independent state and algorithms of BufWriter.
class KTL_API BufWriterBase {
 public:
  // The buffered bytes not yet written; the buffer's total size; the room
  // left in it; whether the inner writer panicked during a write (the buffer
  // is then never written again by the destructor).
  Slice<const u8> buffer() const { return buf_.as_slice(); }
  usize capacity() const { return buf_.capacity(); }
  usize spare_capacity() const { return buf_.capacity() - buf_.len(); }
  bool panicked() const { return panicked_; }

  // Writes the buffered bytes out; the written prefix is removed in every
  // case, so only unwritten bytes stay buffered.
  Result<void> flush_buf(Write& inner);
  // Copies what fits; the count copied.
  usize write_to_buf(Slice<const u8> buf);
  KTL_COLD Result<usize> write_cold(Write& inner, Slice<const u8> buf);
  KTL_COLD Result<void> write_all_cold(Write& inner, Slice<const u8> buf);
  Result<usize> write_vectored(Write& inner, Slice<const IoSlice> bufs);
  // Copies `buf` into the spare capacity, which the caller checked.
  void write_to_buffer_unchecked(Slice<const u8> buf) {
    __builtin_memcpy(buf_.spare_ptr(), buf.as_ptr(), buf.len());
    buf_.set_len(buf_.len() + buf.len());
  }
  // Moves the buffered bytes out, leaving the buffer empty (no capacity).
  Vec<u8> take_buffer() { return std::move(buf_); }
  // For copy(), which reads straight into the spare capacity.
  Vec<u8>& buffer_mut() { return buf_; }
  virtual Write& inner_writer() = 0;

 protected:
  // An empty buffer with room for `capacity` bytes, allocated now.
  explicit BufWriterBase(usize capacity) : buf_(Vec<u8>::with_capacity(capacity)) {}
  BufWriterBase(BufWriterBase&&) = default;
  BufWriterBase& operator=(BufWriterBase&&) = default;
  ~BufWriterBase() = default;

  Vec<u8> buf_;  // the buffered bytes; its capacity is the buffer's size
  bool panicked_ = false;  // set while a call into the inner writer runs, so it stays set if that call panics
};

// The body of BufWriter<W>.
template <class W>
class BufWriterCore : public Write, public BufWriterBase, public sys::pal::unix::kernel_copy::CopyWrite {
 public:
  // Takes (or, for a reference W, borrows) the writer; buffers `capacity`
  // bytes. Nothing is written until the buffer fills, flush() or the destructor.
  explicit BufWriterCore(W inner, usize capacity = DEFAULT_BUF_SIZE)
      : BufWriterBase(capacity), inner_(std::forward<W>(inner)) {}
  // Takes over the buffer and the writer; the moved-from one no longer flushes.
  BufWriterCore(BufWriterCore&& o) noexcept
      : BufWriterBase(std::move(o)), inner_(std::forward<W>(o.inner_)), live_(o.live_) {
    o.live_ = false;
  }
  // Replacing a writer drops the old one first (which flushes it).
  BufWriterCore& operator=(BufWriterCore&& o) noexcept {
    if (this != &o) {
      drop_flush();
      BufWriterBase::operator=(std::move(o));
      inner_ = std::move(o.inner_);
      live_ = o.live_;
      o.live_ = false;
    }
    return *this;
  }
  ~BufWriterCore() { drop_flush(); }

  // Borrow the writer. Writing through get_mut bypasses the buffered bytes,
  // which are written later, after it.
  const std::remove_reference_t<W>& get_ref() const { return inner_; }
  std::remove_reference_t<W>& get_mut() { return inner_; }
  Write& inner_writer() override { return inner_; }
  // Kernel copies see the inner writer (this one is flushed first).
  sys::pal::unix::kernel_copy::CopyParams properties() const override {
    return sys::pal::unix::kernel_copy::write_properties(inner_);
  }

  Result<usize> write(Slice<const u8> buf) override {
    if (buf.len() < spare_capacity()) [[likely]] {
      write_to_buffer_unchecked(buf);
      return buf.len();
    }
    return write_cold(inner_, buf);
  }
  Result<void> write_all(Slice<const u8> buf) override {
    if (buf.len() < spare_capacity()) [[likely]] {
      write_to_buffer_unchecked(buf);
      return Ok();
    }
    return write_all_cold(inner_, buf);
  }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override {
    return BufWriterBase::write_vectored(inner_, bufs);
  }
  bool is_write_vectored() const override { return true; }
  Result<void> flush() override {
    KTL_TRY(flush_buf(inner_));
    return inner_.flush();
  }

  // The writer and the buffered bytes (or WriterPanicked); nothing is flushed.
  struct Parts {
    W inner;  // the writer (or the reference) given back
    ktl::Result<Vec<u8>, WriterPanicked> buffer;  // the unwritten bytes; Err when the writer had panicked
  };
  // Consumes this without flushing: the writer and the unwritten bytes.
  Parts into_parts() && {
    live_ = false;
    bool p = panicked_;
    Vec<u8> bytes = take_buffer();
    if (p) return Parts{std::forward<W>(inner_), Err(WriterPanicked(std::move(bytes)))};
    return Parts{std::forward<W>(inner_), Ok(std::move(bytes))};
  }
  Parts into_parts(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

 protected:
  // A destructor must not fail; after a panic in the inner writer the
  // buffered bytes must not be written again.
  void drop_flush() {
    if (live_ && !panicked_) (void)flush_buf(inner_);
  }
  W inner_;  // the writer, held as W
  bool live_ = true;  // false once moved from or taken apart: the destructor then does nothing
};

template <class W>
class BufWriter;

// A failed into_inner: the untouched writer and the flush's error.
template <class W>
class IntoInnerError {
 public:
  // Holds the BufWriter and the error of its failed flush.
  IntoInnerError(W&& w, Error&& e) : w_(std::move(w)), e_(std::move(e)) {}
  // Borrows the error.
  const Error& error() const { return e_; }
  // Consumes this: the BufWriter, its buffered bytes still unwritten.
  W into_inner() && { return std::move(w_); }
  W into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // Consumes this: the error; the BufWriter is dropped (its destructor flushes again).
  Error into_error() && { return std::move(e_); }
  Error into_error(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

 private:
  W w_;
  Error e_;
};

// Buffers small writes to W; the destructor flushes and ignores errors (flush() reports them).
template <class W>
class BufWriter final : public BufWriterCore<W> {
 public:
  using BufWriterCore<W>::BufWriterCore;
  BufWriter(BufWriter&&) = default;
  BufWriter& operator=(BufWriter&&) = default;
  // Flushes, then gives the writer back; on failure the BufWriter returns intact.
  ktl::Result<W, IntoInnerError<BufWriter>> into_inner() && {
    Result<void> r = this->flush_buf(this->inner_);
    if (r.is_err()) return Err(IntoInnerError<BufWriter>(std::move(*this), std::move(r).unwrap_err_unchecked()));
    return Ok(std::move(*this).into_parts().inner);
  }
  ktl::Result<W, IntoInnerError<BufWriter>> into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
};

// BufWriter(writer) owns the writer.
template <class W>
BufWriter(W&&) -> BufWriter<std::decay_t<W>>;

}  // namespace ktl::io

namespace ktl::fmt {
template <>
struct KTL_API Display<io::WriterPanicked> {
  static Result fmt(const io::WriterPanicked&, Formatter& f);
};
template <>
struct KTL_API Debug<io::WriterPanicked> {
  static Result fmt(const io::WriterPanicked& w, Formatter& f);
};
template <class W>
struct Display<io::IntoInnerError<W>> {
  static Result fmt(const io::IntoInnerError<W>& e, Formatter& f) { return Display<io::Error>::fmt(e.error(), f); }
};
template <class W>
struct Debug<io::IntoInnerError<W>> {
  static Result fmt(const io::IntoInnerError<W>& e, Formatter& f) {
    return f.debug_tuple("IntoInnerError").field(e.error()).finish_non_exhaustive();
  }
};
template <class W>
  requires Implements<Debug, std::remove_cvref_t<W>>
struct Debug<io::BufWriter<W>> {
  static Result fmt(const io::BufWriter<W>& w, Formatter& f) {
    io::BufferFill fill{w.buffer().len(), w.capacity()};
    return f.debug_struct_field2_finish("BufWriter", "writer", w.get_ref(), "buffer", fill);
  }
};
}  // namespace ktl::fmt
