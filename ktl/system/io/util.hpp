// Empty (reads nothing, accepts everything), Repeat (an endless byte) and
// Sink (discards everything).
#pragma once
#include "ktl/system/io/buf_read.hpp"
#include "ktl/system/io/seek.hpp"
#include "ktl/system/io/write.hpp"

namespace ktl::io {

// Reads nothing, takes every write, seeks to 0.
class KTL_API Empty final : public BufRead, public Write, public Seek {
 public:
  Result<usize> read(Slice<u8>) override { return usize(0); }
  Result<Slice<const u8>> fill_buf() override { return Slice<const u8>(); }
  void consume(usize) override {}
  Result<usize> write(Slice<const u8> buf) override { return buf.len(); }
  Result<void> flush() override { return Ok(); }
  Result<u64> seek(SeekFrom) override { return u64(0); }
};

// Reads one byte forever.
class KTL_API Repeat final : public Read {
 public:
  // Every byte read is `byte`; a read fills the whole buffer.
  explicit Repeat(u8 byte) : byte_(byte) {}
  Result<usize> read(Slice<u8> buf) override;
  // The byte every read gives.
  u8 byte() const { return byte_; }

 private:
  u8 byte_;
};

// Takes and discards every write.
class KTL_API Sink final : public Write {
 public:
  Result<usize> write(Slice<const u8> buf) override { return buf.len(); }
  // Counts the entire list, where the inherited default takes just the first non-empty buffer:
  // lengths 3, 0 and 5 give 8, not 3.
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
  bool is_write_vectored() const override { return true; }
  Result<void> flush() override { return Ok(); }
};

// A reader at end of file (and a writer that takes everything), a reader of byte repeated
// forever, and a writer that discards everything.
inline Empty empty() { return Empty(); }
inline Repeat repeat(u8 byte) { return Repeat(byte); }
inline Sink sink() { return Sink(); }

}  // namespace ktl::io

namespace ktl::fmt {
template <>
struct Debug<io::Empty> {
  static Result fmt(const io::Empty&, Formatter& f) { return f.write_str("Empty"); }
};
template <>
struct Debug<io::Repeat> {
  // The repeated byte is left out of the output.
  static Result fmt(const io::Repeat&, Formatter& f) { return f.debug_struct("Repeat").finish_non_exhaustive(); }
};
template <>
struct Debug<io::Sink> {
  static Result fmt(const io::Sink&, Formatter& f) { return f.write_str("Sink"); }
};
}  // namespace ktl::fmt
