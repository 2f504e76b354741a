#include "ktl/system/os/unix/net/stream.hpp"

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/system/os/unix/net/listener.hpp"
#include "ktl/system/os/unix/net/msg.hpp"

namespace ktl::os::unix::net {

using sys::net::Socket;

io::Result<UnixStream> UnixStream::connect(path::Path path) {
  SocketAddr a = KTL_TRY(SocketAddr::from_pathname(path));
  return connect_addr(a);
}

// If connecting fails, the early return destroys s and closes the descriptor, so the caller never
// gets a half-open stream.
io::Result<UnixStream> UnixStream::connect_addr(const SocketAddr& addr) {
  Socket s = KTL_TRY(Socket::new_raw(AF_UNIX, SOCK_STREAM));
  KTL_TRY(s.connect_once(reinterpret_cast<const ::sockaddr*>(&addr.as_raw()), addr.raw_len()));
  return Ok(UnixStream(std::move(s)));
}

// Both ends are already connected and unnamed, so no listener or path is involved.
io::Result<std::pair<UnixStream, UnixStream>> UnixStream::pair() {
  std::pair<Socket, Socket> p = KTL_TRY(Socket::new_pair(AF_UNIX, SOCK_STREAM));
  return Ok(std::pair<UnixStream, UnixStream>(UnixStream(std::move(p.first)), UnixStream(std::move(p.second))));
}

io::Result<UnixStream> UnixStream::try_clone() const {
  Socket s = KTL_TRY(inner_.duplicate());
  return Ok(UnixStream(std::move(s)));
}

io::Result<SocketAddr> UnixStream::local_addr() const { return detail::local_addr(inner_); }
io::Result<SocketAddr> UnixStream::peer_addr() const { return detail::peer_addr(inner_); }
io::Result<UCred> UnixStream::peer_cred() const { return detail::peer_cred(inner_); }

io::Result<usize> UnixStream::recv_vectored_with_ancillary(Slice<io::IoSliceMut> bufs,
                                                           SocketAncillary& ancillary) const {
  // Only the count is kept, because a stream leaves unread bytes for the next receive instead of
  // cutting them. Lost control data still shows in ancillary.truncated().
  detail::Received r = KTL_TRY(detail::recv_with_ancillary(inner_, bufs, ancillary));
  return Ok(r.count);
}

io::Result<usize> UnixStream::send_vectored_with_ancillary(Slice<const io::IoSlice> bufs,
                                                           SocketAncillary& ancillary) const {
  return detail::send_with_ancillary(inner_, bufs, ancillary, nullptr);
}

io::Result<UnixListener> UnixListener::bind(path::Path path) {
  SocketAddr a = KTL_TRY(SocketAddr::from_pathname(path));
  return bind_addr(a);
}

// The order is fixed: a Unix socket must have an address before it can listen. Clients can connect
// only once listen has succeeded.
io::Result<UnixListener> UnixListener::bind_addr(const SocketAddr& addr) {
  Socket s = KTL_TRY(Socket::new_raw(AF_UNIX, SOCK_STREAM));
  KTL_TRY(s.bind(reinterpret_cast<const ::sockaddr*>(&addr.as_raw()), addr.raw_len()));
  // -1: the kernel's configured maximum backlog.
  KTL_TRY(s.listen(-1));
  return Ok(UnixListener(std::move(s)));
}

io::Result<std::pair<UnixStream, SocketAddr>> UnixListener::accept() const {
  ::sockaddr_un a;
  // Bytes the kernel does not fill in stay zero. len then tells from_parts how much of the record
  // counts.
  __builtin_memset(&a, 0, sizeof a);
  ::socklen_t len = sizeof a;
  // The stream owns the descriptor before the address is checked, so a
  // refused address closes it.
  UnixStream s(KTL_TRY(inner_.accept(reinterpret_cast<::sockaddr*>(&a), &len)));
  SocketAddr peer = KTL_TRY(SocketAddr::from_parts(a, len));
  return Ok(std::pair<UnixStream, SocketAddr>(std::move(s), peer));
}

io::Result<SocketAddr> UnixListener::local_addr() const { return detail::local_addr(inner_); }

io::Result<UnixListener> UnixListener::try_clone() const {
  Socket s = KTL_TRY(inner_.duplicate());
  return Ok(UnixListener(std::move(s)));
}

// Never returns None, so a loop over it ends only when the caller leaves it. A failed accept is an
// item like any other; on a nonblocking listener with nobody waiting, each call yields that error
// at once. The listener is held by pointer and must outlive the iterator.
Option<io::Result<UnixStream>> UnixIncoming::next() {
  io::Result<std::pair<UnixStream, SocketAddr>> r = l_->accept();
  // The is_err test is what makes both unchecked unwraps valid: the error is moved out here, the
  // stream on the line below.
  if (r.is_err()) return io::Result<UnixStream>(Err(std::move(r).unwrap_err_unchecked()));
  return io::Result<UnixStream>(Ok(std::move(std::move(r).unwrap_unchecked().first)));
}

}  // namespace ktl::os::unix::net

namespace ktl::fmt {

// Asks the kernel for both addresses while printing and omits any it cannot get, so formatting
// does not fail because the peer is gone.
Result Debug<os::unix::net::UnixStream>::fmt(const os::unix::net::UnixStream& s, Formatter& f) {
  DebugStruct d = f.debug_struct("UnixStream");
  os::fd::RawFd fd = s.as_raw_fd();
  d.field("fd", fd);
  io::Result<os::unix::net::SocketAddr> local = s.local_addr();
  if (local.is_ok()) d.field("local", local.ok_ref());
  io::Result<os::unix::net::SocketAddr> peer = s.peer_addr();
  if (peer.is_ok()) d.field("peer", peer.ok_ref());
  return d.finish();
}

// There is no peer field, since a listening socket is not connected to anyone.
Result Debug<os::unix::net::UnixListener>::fmt(const os::unix::net::UnixListener& l, Formatter& f) {
  DebugStruct d = f.debug_struct("UnixListener");
  os::fd::RawFd fd = l.as_raw_fd();
  d.field("fd", fd);
  io::Result<os::unix::net::SocketAddr> local = l.local_addr();
  if (local.is_ok()) d.field("local", local.ok_ref());
  return d.finish();
}

}  // namespace ktl::fmt

namespace ktl::os::unix::net {

io::Result<void> UnixListener::set_nonblocking(bool v) const { return inner_.set_nonblocking(v); }
io::Result<Option<io::Error>> UnixListener::take_error() const { return inner_.take_error(); }
io::Result<void> UnixStream::set_read_timeout(Option<Duration> d) const {
  return inner_.set_timeout(d, SO_RCVTIMEO);
}
io::Result<void> UnixStream::set_write_timeout(Option<Duration> d) const {
  return inner_.set_timeout(d, SO_SNDTIMEO);
}
io::Result<Option<Duration>> UnixStream::read_timeout() const { return inner_.timeout(SO_RCVTIMEO); }
io::Result<Option<Duration>> UnixStream::write_timeout() const { return inner_.timeout(SO_SNDTIMEO); }
io::Result<void> UnixStream::shutdown(ktl::net::Shutdown how) const { return inner_.shutdown(how); }
io::Result<void> UnixStream::set_nonblocking(bool v) const { return inner_.set_nonblocking(v); }
io::Result<Option<io::Error>> UnixStream::take_error() const { return inner_.take_error(); }
io::Result<usize> UnixStream::peek(Slice<u8> buf) const { return inner_.peek(buf); }
io::Result<void> UnixStream::set_mark(u32 mark) const {
  return inner_.set_int(SOL_SOCKET, SO_MARK, int(mark));
}
io::Result<void> UnixStream::set_passcred(bool v) const {
  return inner_.set_bool(SOL_SOCKET, SO_PASSCRED, v);
}
io::Result<bool> UnixStream::passcred() const { return inner_.get_bool(SOL_SOCKET, SO_PASSCRED); }
io::Result<usize> UnixStream::read(Slice<u8> buf) { return inner_.read(buf); }
io::Result<usize> UnixStream::read_vectored(Slice<io::IoSliceMut> bufs) { return inner_.read_vectored(bufs); }
io::Result<void> UnixStream::read_buf(io::BorrowedCursor cursor) { return inner_.read_buf(cursor); }
io::Result<usize> UnixStream::write(Slice<const u8> buf) { return inner_.write(buf); }
io::Result<usize> UnixStream::write_vectored(Slice<const io::IoSlice> bufs) {
  return inner_.write_vectored(bufs);
}

}  // namespace ktl::os::unix::net
