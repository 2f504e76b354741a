// StreamRef: a shared view of a connected stream socket as a byte stream.
// The socket keeps no state of its own, so any number of views (on any
// threads) may read and write it at once; the kernel orders the calls.
//
//   ktl::net::StreamRef reader = stream.as_shared();   // a TcpStream or UnixStream
//   ktl::io::BufReader<ktl::net::StreamRef> lines(reader);
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/system/io/read.hpp"
#include "ktl/system/io/write.hpp"
#include "ktl/system/internal/net/connection/socket.hpp"
#include "ktl/system/internal/pal/unix/kernel_copy.hpp"

namespace ktl::net {

// A borrowed TCP or Unix stream that can be read and written through a const reference.
class KTL_API StreamRef final : public io::Read,
                                public io::Write,
                                public sys::pal::unix::kernel_copy::CopyRead,
                                public sys::pal::unix::kernel_copy::CopyWrite {
 public:
  // A view of `s`, which must outlive it.
  explicit StreamRef(const sys::net::Socket& s) : s_(&s) {}
  const sys::net::Socket& socket() const { return *s_; }

  // recv(…, 0), readv, recv into the unfilled part.
  io::Result<usize> read(Slice<u8> buf) override;
  io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override;
  bool is_read_vectored() const override { return true; }
  io::Result<void> read_buf(io::BorrowedCursor cursor) override;
  // send(…, MSG_NOSIGNAL), writev.
  io::Result<usize> write(Slice<const u8> buf) override;
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override;
  bool is_write_vectored() const override { return true; }
  io::Result<void> flush() override { return Ok(); }

  // io::copy may move data into or out of the socket inside the kernel.
  sys::pal::unix::kernel_copy::CopyParams properties() const override {
    return {sys::pal::unix::kernel_copy::FdMeta::socket(), s_->as_raw_fd()};
  }
 private:
  const sys::net::Socket* s_;
};

}  // namespace ktl::net
