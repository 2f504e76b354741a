// UnixDatagram: Unix-domain datagrams, bound or unbound, connected or not.
//
//   using namespace ktl::os::unix::net;
//   auto [a, b] = UnixDatagram::pair().unwrap();
//   a.send(ktl::str("one").as_bytes()).unwrap();
//   UnixDatagram server = UnixDatagram::bind("dgram.sock").unwrap();
//   UnixDatagram client = UnixDatagram::unbound().unwrap();
//   client.send_to(ktl::str("two").as_bytes(), "dgram.sock").unwrap();
#pragma once
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/time/duration.hpp"
#include "ktl/system/net/shutdown.hpp"
#include "ktl/system/os/fd/owned.hpp"
#include "ktl/system/os/unix/net/addr.hpp"
#include "ktl/system/os/unix/net/ancillary.hpp"
#include "ktl/system/internal/net/connection/socket.hpp"

#undef unix  // GNU mode predefines it; the namespace needs the name.

namespace ktl::os::unix::net {

using time::Duration;

// A received datagram: the byte count, whether it was cut to the buffers,
// and (for the _from forms) the sender.
struct RecvResult {
  usize count;  // bytes received into the buffers
  bool truncated;  // true when the datagram was longer than the buffers (MSG_TRUNC): the rest is lost
};

// A Unix-domain datagram socket.
class KTL_API UnixDatagram {
 public:
  // Takes ownership of a Unix-domain datagram socket (not checked).
  explicit UnixDatagram(sys::net::Socket s) : inner_(std::move(s)) {}
  // Take ownership of the descriptor, which must be a Unix-domain datagram
  // socket (not checked); from_raw_fd panics with "fd != -1" when `fd` is -1.
  static UnixDatagram from(fd::OwnedFd fd) {
    return UnixDatagram(sys::net::Socket(sys::fd::unix::FileDesc(std::move(fd))));
  }
  static UnixDatagram from_raw_fd(fd::RawFd fd, Location loc = Location::caller()) {
    return UnixDatagram(sys::net::Socket::from_raw_fd(fd, loc));
  }
  UnixDatagram(UnixDatagram&&) noexcept = default;
  UnixDatagram& operator=(UnixDatagram&&) noexcept = default;

  // A socket bound to no address; it can send to a path but nobody can reply.
  static io::Result<UnixDatagram> unbound();
  // socketpair(2): two sockets connected to each other, both unnamed.
  static io::Result<std::pair<UnixDatagram, UnixDatagram>> pair();
  // socket then bind; closed again on failure.
  static io::Result<UnixDatagram> bind(path::Path path);
  static io::Result<UnixDatagram> bind_addr(const SocketAddr& addr);
  // connect once on this socket (no retry).
  io::Result<void> connect(path::Path path) const;
  io::Result<void> connect_addr(const SocketAddr& addr) const;

  // write(2) to the connected peer.
  io::Result<usize> send(Slice<const u8> buf) const;
  // sendto with MSG_NOSIGNAL.
  io::Result<usize> send_to(Slice<const u8> buf, path::Path path) const;
  io::Result<usize> send_to_addr(Slice<const u8> buf, const SocketAddr& addr) const;
  io::Result<usize> recv(Slice<u8> buf) const;
  io::Result<usize> peek(Slice<u8> buf) const;
  io::Result<std::pair<usize, SocketAddr>> recv_from(Slice<u8> buf) const;
  io::Result<std::pair<usize, SocketAddr>> peek_from(Slice<u8> buf) const;

  // recvmsg with a control buffer: the data into `bufs`, the control
  // messages into `ancillary` (its length set, its truncated flag set when
  // they did not fit). Received descriptors are close-on-exec; they belong
  // to the caller, through `ancillary`. The _from form also gives the sender.
  io::Result<RecvResult> recv_vectored_with_ancillary(Slice<io::IoSliceMut> bufs, SocketAncillary& ancillary) const;
  io::Result<std::pair<RecvResult, SocketAddr>> recv_vectored_with_ancillary_from(Slice<io::IoSliceMut> bufs,
                                                                                  SocketAncillary& ancillary) const;
  // sendmsg with MSG_NOSIGNAL: `bufs` and the control messages added to
  // `ancillary` (sent to the connected peer, or to `path`). The count of
  // data bytes sent. An invalid path fails before anything is sent.
  io::Result<usize> send_vectored_with_ancillary(Slice<const io::IoSlice> bufs, SocketAncillary& ancillary) const;
  io::Result<usize> send_vectored_with_ancillary_to(Slice<const io::IoSlice> bufs, SocketAncillary& ancillary,
                                                    path::Path path) const;

  // SO_RCVTIMEO / SO_SNDTIMEO: none means no timeout; a zero duration
  // gives "cannot set a 0 duration timeout"; below 1 µs is stored as 1 µs.
  io::Result<void> set_read_timeout(Option<Duration> d) const;
  io::Result<void> set_write_timeout(Option<Duration> d) const;
  io::Result<Option<Duration>> read_timeout() const;
  io::Result<Option<Duration>> write_timeout() const;
  // shutdown(2) for reading, writing or both, on every descriptor of this socket.
  io::Result<void> shutdown(ktl::net::Shutdown how) const;
  // O_NONBLOCK: receiving then fails with WouldBlock when nothing is queued.
  io::Result<void> set_nonblocking(bool v) const;
  // The pending SO_ERROR, cleared by reading it; none when there is none.
  io::Result<Option<io::Error>> take_error() const;
  // A second descriptor for the same socket (close-on-exec, >= 3).
  io::Result<UnixDatagram> try_clone() const;
  // The own and the connected peer's address (getsockname / getpeername).
  io::Result<SocketAddr> local_addr() const;
  io::Result<SocketAddr> peer_addr() const;
  // SO_PASSCRED: receive the sender's credentials as a control message; its value.
  io::Result<void> set_passcred(bool v) const;
  io::Result<bool> passcred() const;
  // SO_MARK (Linux; needs CAP_NET_ADMIN): the mark routing and filters see.
  io::Result<void> set_mark(u32 mark) const;

  // The descriptor: borrowed (raw or typed), or given up, consuming the
  // socket (the caller then closes it).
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
// UnixDatagram { fd: N, local: ⟨addr⟩, peer: ⟨addr⟩ }, addresses when known.
template <>
struct KTL_API Debug<os::unix::net::UnixDatagram> {
  static Result fmt(const os::unix::net::UnixDatagram& s, Formatter& f);
};
}  // namespace ktl::fmt
