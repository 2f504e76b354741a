// UnixStream: a connected Unix-domain byte stream.
//
//   using namespace ktl::os::unix::net;
//   auto [a, b] = UnixStream::pair().unwrap();
//   a.write_all(ktl::str("hi").as_bytes()).unwrap();
//   UCred who = b.peer_cred().unwrap();             // this process's uid, gid, pid
//   UnixStream c = UnixStream::connect("app.sock").unwrap();
#pragma once
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/time/duration.hpp"
#include "ktl/system/io/read.hpp"
#include "ktl/system/io/write.hpp"
#include "ktl/system/net/shutdown.hpp"
#include "ktl/system/net/stream_ref.hpp"
#include "ktl/system/os/fd/owned.hpp"
#include "ktl/system/os/unix/net/addr.hpp"
#include "ktl/system/os/unix/net/ancillary.hpp"
#include "ktl/system/internal/net/connection/socket.hpp"
#include "ktl/system/internal/pal/unix/kernel_copy.hpp"

#undef unix  // GNU mode predefines it; the namespace needs the name.

namespace ktl::os::unix::net {

using time::Duration;

// A connected Unix-domain stream socket.
class KTL_API UnixStream final : public io::Read,
                                 public io::Write,
                                 public sys::pal::unix::kernel_copy::CopyRead,
                                 public sys::pal::unix::kernel_copy::CopyWrite {
 public:
  // Takes ownership of a connected Unix-domain stream socket (not checked).
  explicit UnixStream(sys::net::Socket s) : inner_(std::move(s)) {}
  // Take ownership of the descriptor, which must be a connected Unix-domain
  // stream socket (not checked); from_raw_fd panics with "fd != -1" when `fd` is -1.
  static UnixStream from(fd::OwnedFd fd) { return UnixStream(sys::net::Socket(sys::fd::unix::FileDesc(std::move(fd)))); }
  static UnixStream from_raw_fd(fd::RawFd fd, Location loc = Location::caller()) {
    return UnixStream(sys::net::Socket::from_raw_fd(fd, loc));
  }
  UnixStream(UnixStream&&) noexcept = default;
  UnixStream& operator=(UnixStream&&) noexcept = default;

  // A new SOCK_STREAM socket connected once (not retried on EINTR); closed
  // again on failure. The path's errors are those of SocketAddr.
  static io::Result<UnixStream> connect(path::Path path);
  static io::Result<UnixStream> connect_addr(const SocketAddr& addr);
  // Two connected streams (socketpair).
  static io::Result<std::pair<UnixStream, UnixStream>> pair();

  // A second descriptor for the same socket (close-on-exec, >= 3).
  io::Result<UnixStream> try_clone() const;
  // The own and the peer's address (getsockname / getpeername); either is
  // normally unnamed unless that side was bound.
  io::Result<SocketAddr> local_addr() const;
  io::Result<SocketAddr> peer_addr() const;
  // uid, gid and pid of the process that connected the peer socket.
  io::Result<UCred> peer_cred() const;

  // SO_RCVTIMEO / SO_SNDTIMEO: none means no timeout; a zero duration
  // gives "cannot set a 0 duration timeout"; below 1 µs is stored as 1 µs.
  io::Result<void> set_read_timeout(Option<Duration> d) const;
  io::Result<void> set_write_timeout(Option<Duration> d) const;
  io::Result<Option<Duration>> read_timeout() const;
  io::Result<Option<Duration>> write_timeout() const;
  // shutdown(2) for reading, writing or both, on every descriptor of this socket.
  io::Result<void> shutdown(ktl::net::Shutdown how) const;
  // O_NONBLOCK: reads then fail with WouldBlock when nothing is queued.
  io::Result<void> set_nonblocking(bool v) const;
  // The pending SO_ERROR, cleared by reading it; none when there is none.
  io::Result<Option<io::Error>> take_error() const;
  // recv(…, MSG_PEEK): the bytes stay queued.
  io::Result<usize> peek(Slice<u8> buf) const;

  // recvmsg into `bufs` with control data into `ancillary`: the bytes read.
  io::Result<usize> recv_vectored_with_ancillary(Slice<io::IoSliceMut> bufs, SocketAncillary& ancillary) const;
  // sendmsg of `bufs` with the control data added to `ancillary`.
  io::Result<usize> send_vectored_with_ancillary(Slice<const io::IoSlice> bufs, SocketAncillary& ancillary) const;

  // Linux: SO_MARK, SO_PASSCRED (credentials arrive with every message).
  io::Result<void> set_mark(u32 mark) const;
  io::Result<void> set_passcred(bool v) const;
  io::Result<bool> passcred() const;

  // recv, readv, send with MSG_NOSIGNAL, writev; flush does nothing.
  io::Result<usize> read(Slice<u8> buf) override;
  io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override;
  bool is_read_vectored() const override { return true; }
  io::Result<void> read_buf(io::BorrowedCursor cursor) override;
  io::Result<usize> write(Slice<const u8> buf) override;
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override;
  bool is_write_vectored() const override { return true; }
  io::Result<void> flush() override { return Ok(); }
  // io::copy may move data into or out of the socket inside the kernel.
  sys::pal::unix::kernel_copy::CopyParams properties() const override {
    return {sys::pal::unix::kernel_copy::FdMeta::socket(), inner_.as_raw_fd()};
  }
  // The same read and write interfaces through a shared view of the socket.
  ktl::net::StreamRef as_shared() const { return ktl::net::StreamRef(inner_); }

  // The descriptor: borrowed (raw or typed), or given up, consuming the
  // stream (the caller then closes it).
  fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
  fd::BorrowedFd as_fd() const { return inner_.as_fd(); }
  fd::RawFd into_raw_fd() && { return std::move(inner_).into_raw_fd(); }
  fd::RawFd into_raw_fd(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  fd::OwnedFd into_owned_fd() && { return std::move(inner_).into_inner().into_inner(); }
  fd::OwnedFd into_owned_fd(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // The socket wrapper the platform layer works on (borrowed).
  const sys::net::Socket& as_inner() const { return inner_; }

 private:
  sys::net::Socket inner_;
};

}  // namespace ktl::os::unix::net

namespace ktl::fmt {
// UnixStream { fd: N, local: ⟨addr⟩, peer: ⟨addr⟩ }, addresses when known.
template <>
struct KTL_API Debug<os::unix::net::UnixStream> {
  static Result fmt(const os::unix::net::UnixStream& s, Formatter& f);
};
}  // namespace ktl::fmt
