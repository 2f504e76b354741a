// Byte slices and byte vectors as streams.
//
//   ktl::io::SliceReader in(bytes);        // reads advance the view
//   ktl::Vec<ktl::u8> out;
//   ktl::io::VecWriter w(out);             // writes append
//   KTL_TRY(ktl::io::copy(in, w));
#pragma once
#include "ktl/system/io/buf_read.hpp"
#include "ktl/system/io/write.hpp"

namespace ktl::io {

// A byte slice as a reader: each read takes bytes from the front.
class KTL_API SliceReader final : public BufRead {
 public:
  // Borrows `s`; remaining() is what the reads have not taken yet.
  explicit SliceReader(Slice<const u8> s) : rest_(s) {}
  Slice<const u8> remaining() const { return rest_; }

  Result<usize> read(Slice<u8> buf) override;
  Result<usize> read_vectored(Slice<IoSliceMut> bufs) override;
  bool is_read_vectored() const override { return true; }
  Result<void> read_exact(Slice<u8> buf) override;
  Result<void> read_buf(BorrowedCursor cursor) override;
  Result<usize> read_to_end(Vec<u8>& buf) override;
  Result<usize> read_to_string(String& buf) override;
  Result<Slice<const u8>> fill_buf() override { return rest_; }
  void consume(usize amount) override { rest_ = rest_.slice_from(amount < rest_.len() ? amount : rest_.len()); }

 private:
  Slice<const u8> rest_;
};

// A mutable byte slice as a writer: each write fills from the front.
class KTL_API SliceWriter final : public Write {
 public:
  // Borrows `s`; remaining() is the part not yet written (a write into none writes 0 bytes).
  explicit SliceWriter(Slice<u8> s) : rest_(s) {}
  Slice<u8> remaining() const { return rest_; }

  Result<usize> write(Slice<const u8> buf) override;
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
  bool is_write_vectored() const override { return true; }
  Result<void> write_all(Slice<const u8> buf) override;
  Result<void> flush() override { return Ok(); }

 private:
  Slice<u8> rest_;
};

// A byte vector as a writer: every write appends all of its input.
class KTL_API VecWriter final : public Write {
 public:
  // Borrows `v`, which must outlive the writer; get_mut gives it back.
  explicit VecWriter(Vec<u8>& v) : v_(v) {}
  Vec<u8>& get_mut() { return v_; }

  Result<usize> write(Slice<const u8> buf) override;
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
  bool is_write_vectored() const override { return true; }
  Result<void> write_all(Slice<const u8> buf) override;
  Result<void> write_all_vectored(Slice<IoSlice> bufs) override;
  Result<void> flush() override { return Ok(); }

 private:
  Vec<u8>& v_;
};

// Appends all buffers to `v` after one reservation; the total.
KTL_API usize append_vectored(Vec<u8>& v, Slice<const IoSlice> bufs);

}  // namespace ktl::io
