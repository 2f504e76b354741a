// FdStream: a shared view of a FileDesc as a byte stream. FileDesc itself
// stays one 32-bit word (no interface pointer); code that wants io::Read or
// io::Write over a descriptor takes a view for as long as it needs one.
//
//   using ktl::sys::fd::unix::FdStream;
//   FdStream s(fd);                                  // fd: a FileDesc kept alive
//   ktl::io::BufWriter<FdStream> out(s);
//   KTL_TRY(ktl::write(out, "{} lines\n", n));
//   ktl::Vec<ktl::u8> all;
//   KTL_TRY(FdStream(fd).read_to_end(all));          // EINTR retried
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/system/io/read.hpp"
#include "ktl/system/io/write.hpp"
#include "ktl/system/internal/fd/unix/file_desc.hpp"
#include "ktl/system/internal/pal/unix/kernel_copy.hpp"

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::sys::fd::unix {

// Forwards every operation to the descriptor: each read or write is one
// system call, not retried on EINTR; the looping defaults retry.
class KTL_API FdStream final : public io::Read,
                                public io::Write,
                                public pal::unix::kernel_copy::CopyRead,
                                public pal::unix::kernel_copy::CopyWrite {
 public:
  // A view of `fd`, which must outlive it.
  explicit FdStream(const FileDesc& fd) : fd_(&fd) {}
  const FileDesc& get_ref() const { return *fd_; }

  // read(2), capped at READ_LIMIT.
  io::Result<usize> read(Slice<u8> buf) override { return fd_->read(buf); }
  // readv(2) with at most max_iov() buffers.
  io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override { return fd_->read_vectored(bufs); }
  bool is_read_vectored() const override { return true; }
  // Everything up to end of file; the bytes read before an error stay in `buf`.
  io::Result<usize> read_to_end(Vec<u8>& buf) override { return fd_->read_to_end(buf); }
  // read(2) straight into the unfilled part; nothing is zeroed first.
  io::Result<void> read_buf(io::BorrowedCursor cursor) override { return fd_->read_buf(cursor); }

  // write(2), capped at READ_LIMIT.
  io::Result<usize> write(Slice<const u8> buf) override { return fd_->write(buf); }
  // writev(2) with at most max_iov() buffers.
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override {
    return fd_->write_vectored(bufs);
  }
  bool is_write_vectored() const override { return true; }
  // Nothing is buffered here.
  io::Result<void> flush() override { return Ok(); }
  // Kernel copies: whatever the descriptor's metadata says it is.
  pal::unix::kernel_copy::CopyParams properties() const override {
    return pal::unix::kernel_copy::CopyParams{pal::unix::kernel_copy::fd_to_meta(fd_->as_raw_fd()), fd_->as_raw_fd()};
  }

 private:
  const FileDesc* fd_;
};

}  // namespace ktl::sys::fd::unix

namespace ktl::fmt {
// FdStream(FileDesc(OwnedFd { fd: N })).
template <>
struct Debug<sys::fd::unix::FdStream> {
  static Result fmt(const sys::fd::unix::FdStream& s, Formatter& f) {
    return f.debug_tuple_field1_finish("FdStream", s.get_ref());
  }
};
}  // namespace ktl::fmt
