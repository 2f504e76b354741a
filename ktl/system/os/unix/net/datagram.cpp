#include "ktl/system/os/unix/net/datagram.hpp"

#include <cstring>

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/system/os/unix/net/msg.hpp"

namespace ktl::os::unix::net {

using sys::net::Socket;

namespace {
// The result points into `a`, so it is usable only while that address lives, and it must be passed
// together with raw_len().
const ::sockaddr* raw(const SocketAddr& a) { return reinterpret_cast<const ::sockaddr*>(&a.as_raw()); }

io::Result<std::pair<usize, SocketAddr>> recv_from_flags(const Socket& s, Slice<u8> buf, int flags) {
  ::sockaddr_un a;
  std::memset(&a, 0, sizeof a);
  ::socklen_t len = sizeof a;
  // len goes in as the room available and comes back as the size of the sender's address. An
  // unbound sender leaves it at 0, which from_parts turns into an unnamed address.
  usize n = KTL_TRY(s.recv_from_raw(buf, flags, reinterpret_cast<::sockaddr*>(&a), &len));
  SocketAddr from = KTL_TRY(SocketAddr::from_parts(a, len));
  return Ok(std::pair<usize, SocketAddr>(n, from));
}
}  // namespace

io::Result<usize> UnixDatagram::peek(Slice<u8> buf) const { return inner_.peek(buf); }

// The socket has no name, so it can send, but others cannot address it until it is bound.
io::Result<UnixDatagram> UnixDatagram::unbound() {
  Socket s = KTL_TRY(Socket::new_raw(AF_UNIX, SOCK_DGRAM));
  return Ok(UnixDatagram(std::move(s)));
}

// The two ends are connected to each other and have no names, so send and recv work on them at
// once without an address.
io::Result<std::pair<UnixDatagram, UnixDatagram>> UnixDatagram::pair() {
  std::pair<Socket, Socket> p = KTL_TRY(Socket::new_pair(AF_UNIX, SOCK_DGRAM));
  return Ok(std::pair<UnixDatagram, UnixDatagram>(UnixDatagram(std::move(p.first)), UnixDatagram(std::move(p.second))));
}

io::Result<UnixDatagram> UnixDatagram::bind(path::Path path) {
  SocketAddr a = KTL_TRY(SocketAddr::from_pathname(path));
  return bind_addr(a);
}

// Binding a pathname creates a socket file, and an existing file at that path makes it fail.
// Closing the socket does not remove the file.
io::Result<UnixDatagram> UnixDatagram::bind_addr(const SocketAddr& addr) {
  Socket s = KTL_TRY(Socket::new_raw(AF_UNIX, SOCK_DGRAM));
  KTL_TRY(s.bind(raw(addr), addr.raw_len()));
  return Ok(UnixDatagram(std::move(s)));
}

io::Result<void> UnixDatagram::connect(path::Path path) const {
  SocketAddr a = KTL_TRY(SocketAddr::from_pathname(path));
  return connect_addr(a);
}

// Sets the default destination used by send. The method is const because only the kernel's state
// changes, not this object.
io::Result<void> UnixDatagram::connect_addr(const SocketAddr& addr) const {
  return inner_.connect_once(raw(addr), addr.raw_len());
}

io::Result<usize> UnixDatagram::send_to(Slice<const u8> buf, path::Path path) const {
  SocketAddr a = KTL_TRY(SocketAddr::from_pathname(path));
  return send_to_addr(buf, a);
}

io::Result<usize> UnixDatagram::send_to_addr(Slice<const u8> buf, const SocketAddr& addr) const {
  return inner_.send_to(buf, raw(addr), addr.raw_len());
}

io::Result<std::pair<usize, SocketAddr>> UnixDatagram::recv_from(Slice<u8> buf) const {
  return recv_from_flags(inner_, buf, 0);
}

// MSG_PEEK leaves the datagram queued, so the next receive returns the same one.
io::Result<std::pair<usize, SocketAddr>> UnixDatagram::peek_from(Slice<u8> buf) const {
  return recv_from_flags(inner_, buf, MSG_PEEK);
}

io::Result<RecvResult> UnixDatagram::recv_vectored_with_ancillary(Slice<io::IoSliceMut> bufs,
                                                                  SocketAncillary& ancillary) const {
  // The sender in r.from is dropped here; the _from form below runs the same receive and keeps it.
  detail::Received r = KTL_TRY(detail::recv_with_ancillary(inner_, bufs, ancillary));
  return Ok(RecvResult{r.count, r.truncated});
}

io::Result<std::pair<RecvResult, SocketAddr>> UnixDatagram::recv_vectored_with_ancillary_from(
    Slice<io::IoSliceMut> bufs, SocketAncillary& ancillary) const {
  detail::Received r = KTL_TRY(detail::recv_with_ancillary(inner_, bufs, ancillary));
  return Ok(std::pair<RecvResult, SocketAddr>(RecvResult{r.count, r.truncated}, r.from));
}

io::Result<usize> UnixDatagram::send_vectored_with_ancillary(Slice<const io::IoSlice> bufs,
                                                             SocketAncillary& ancillary) const {
  // The null address means the connected peer; an unconnected socket gets an error from the
  // kernel.
  return detail::send_with_ancillary(inner_, bufs, ancillary, nullptr);
}

io::Result<usize> UnixDatagram::send_vectored_with_ancillary_to(Slice<const io::IoSlice> bufs,
                                                                SocketAncillary& ancillary, path::Path path) const {
  SocketAddr a = KTL_TRY(SocketAddr::from_pathname(path));
  return detail::send_with_ancillary(inner_, bufs, ancillary, &a);
}

io::Result<UnixDatagram> UnixDatagram::try_clone() const {
  Socket s = KTL_TRY(inner_.duplicate());
  return Ok(UnixDatagram(std::move(s)));
}

io::Result<SocketAddr> UnixDatagram::local_addr() const { return detail::local_addr(inner_); }
io::Result<SocketAddr> UnixDatagram::peer_addr() const { return detail::peer_addr(inner_); }

}  // namespace ktl::os::unix::net

namespace ktl::fmt {

// The addresses are queried anew at each print, and a failed query just leaves its field out. An
// unconnected socket therefore shows fd and local but no peer.
Result Debug<os::unix::net::UnixDatagram>::fmt(const os::unix::net::UnixDatagram& s, Formatter& f) {
  DebugStruct d = f.debug_struct("UnixDatagram");
  os::fd::RawFd fd = s.as_raw_fd();
  d.field("fd", fd);
  io::Result<os::unix::net::SocketAddr> local = s.local_addr();
  if (local.is_ok()) d.field("local", local.ok_ref());
  io::Result<os::unix::net::SocketAddr> peer = s.peer_addr();
  if (peer.is_ok()) d.field("peer", peer.ok_ref());
  return d.finish();
}

}  // namespace ktl::fmt

namespace ktl::os::unix::net {

io::Result<usize> UnixDatagram::send(Slice<const u8> buf) const { return inner_.as_inner().write(buf); }
io::Result<usize> UnixDatagram::recv(Slice<u8> buf) const { return inner_.read(buf); }
io::Result<void> UnixDatagram::set_read_timeout(Option<Duration> d) const {
  return inner_.set_timeout(d, SO_RCVTIMEO);
}
io::Result<void> UnixDatagram::set_write_timeout(Option<Duration> d) const {
  return inner_.set_timeout(d, SO_SNDTIMEO);
}
io::Result<Option<Duration>> UnixDatagram::read_timeout() const { return inner_.timeout(SO_RCVTIMEO); }
io::Result<Option<Duration>> UnixDatagram::write_timeout() const { return inner_.timeout(SO_SNDTIMEO); }
io::Result<void> UnixDatagram::shutdown(ktl::net::Shutdown how) const { return inner_.shutdown(how); }
io::Result<void> UnixDatagram::set_nonblocking(bool v) const { return inner_.set_nonblocking(v); }
io::Result<Option<io::Error>> UnixDatagram::take_error() const { return inner_.take_error(); }
io::Result<void> UnixDatagram::set_passcred(bool v) const {
  return inner_.set_bool(SOL_SOCKET, SO_PASSCRED, v);
}
io::Result<bool> UnixDatagram::passcred() const { return inner_.get_bool(SOL_SOCKET, SO_PASSCRED); }
io::Result<void> UnixDatagram::set_mark(u32 mark) const {
  return inner_.set_int(SOL_SOCKET, SO_MARK, int(mark));
}

}  // namespace ktl::os::unix::net
