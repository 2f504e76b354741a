// The raw standard streams: descriptors 0, 1 and 2, every call straight to
// the system call, no EINTR retry (the looping defaults retry).
#pragma once
#include "ktl/system/io/read.hpp"
#include "ktl/system/io/write.hpp"

namespace ktl::sys::stdio {

class KTL_API Stdin final : public io::Read {
 public:
  io::Result<usize> read(Slice<u8> buf) override;
  io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override;
  bool is_read_vectored() const override { return true; }
  io::Result<void> read_buf(io::BorrowedCursor cursor) override;
};

// Writes to descriptor 1 or 2.
class KTL_API StdWrite final : public io::Write {
 public:
  explicit constexpr StdWrite(int fd) : fd_(fd) {}
  io::Result<usize> write(Slice<const u8> buf) override;
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override;
  bool is_write_vectored() const override { return true; }
  io::Result<void> flush() override { return Ok(); }

 private:
  int fd_;
};

KTL_API bool is_ebadf(const io::Error& e);
KTL_API bool is_terminal(int fd);

}  // namespace ktl::sys::stdio
