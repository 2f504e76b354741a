#include "ktl/system/net/tcp.hpp"

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/system/sys/net/connection/c_addr.hpp"

namespace ktl::net {

using sys::net::CAddr;
using sys::net::Socket;
using sys::net::socket_addr_to_c;

io::Result<TcpStream> TcpStream::connect(const SocketAddr& addr) {
  Socket s = KTL_TRY(Socket::new_for(addr, SOCK_STREAM));
  CAddr c = socket_addr_to_c(addr);
  // On failure `s` is dropped, which closes it.
  KTL_TRY(s.connect(c.repr.as_ptr(), c.len));
  return Ok(TcpStream(std::move(s)));
}

io::Result<TcpStream> TcpStream::connect_timeout(const SocketAddr& addr, Duration timeout) {
  Socket s = KTL_TRY(Socket::new_for(addr, SOCK_STREAM));
  KTL_TRY(s.connect_timeout(addr, timeout));
  return Ok(TcpStream(std::move(s)));
}

io::Result<TcpStream> TcpStream::try_clone() const {
  Socket s = KTL_TRY(inner_.duplicate());
  return Ok(TcpStream(std::move(s)));
}

// IP_TTL is an int option holding 1 to 255, so the cast to u32 loses nothing. It covers IPv4
// packets; the IPv6 hop limit is a separate option.
io::Result<u32> TcpStream::ttl() const {
  int v = KTL_TRY(inner_.get_int(IPPROTO_IP, IP_TTL));
  return Ok(u32(v));
}

io::Result<TcpListener> TcpListener::bind(const SocketAddr& addr) {
  Socket s = KTL_TRY(Socket::new_for(addr, SOCK_STREAM));
  // Must come before bind, which is where the option is consulted: it lets a restarted server take
  // a port that still has old connections in TIME_WAIT.
  KTL_TRY(s.set_int(SOL_SOCKET, SO_REUSEADDR, 1));
  CAddr c = socket_addr_to_c(addr);
  KTL_TRY(s.bind(c.repr.as_ptr(), c.len));
  KTL_TRY(s.listen(128));
  return Ok(TcpListener(std::move(s)));
}

io::Result<std::pair<TcpStream, SocketAddr>> TcpListener::accept() const {
  ::sockaddr_storage storage;
  // Zeroed so that bytes the kernel leaves unwritten have a defined value. `len` goes in as the
  // room available and comes back as the size of the address.
  __builtin_memset(&storage, 0, sizeof storage);
  ::socklen_t len = sizeof storage;
  // The new stream owns its descriptor at once, so it is closed both when
  // the address is refused and when a length assertion panics.
  TcpStream s(KTL_TRY(inner_.accept(reinterpret_cast<::sockaddr*>(&storage), &len)));
  SocketAddr peer = KTL_TRY(sys::net::socket_addr_from_c(&storage, len));
  return Ok(std::pair<TcpStream, SocketAddr>(std::move(s), peer));
}

io::Result<u32> TcpListener::ttl() const {
  int v = KTL_TRY(inner_.get_int(IPPROTO_IP, IP_TTL));
  return Ok(u32(v));
}

io::Result<TcpListener> TcpListener::try_clone() const {
  Socket s = KTL_TRY(inner_.duplicate());
  return Ok(TcpListener(std::move(s)));
}

namespace {
// A failed accept becomes an item, not the end, so the caller's loop must decide when to stop. On
// a non-blocking listener with nothing queued, each step yields an error at once.
Option<io::Result<TcpStream>> accept_one(const TcpListener& l) {
  io::Result<std::pair<TcpStream, SocketAddr>> r = l.accept();
  if (r.is_err()) return io::Result<TcpStream>(Err(std::move(r).unwrap_err_unchecked()));
  return io::Result<TcpStream>(Ok(std::move(std::move(r).unwrap_unchecked().first)));
}
}  // namespace

// Goes through a pointer, so the listener must outlive the Incoming and stay at its address;
// IntoIncoming holds its own.
Option<io::Result<TcpStream>> Incoming::next() { return accept_one(*l_); }
Option<io::Result<TcpStream>> IntoIncoming::next() { return accept_one(l_); }

}  // namespace ktl::net

namespace ktl::fmt {

Result Debug<net::TcpStream>::fmt(const net::TcpStream& s, Formatter& f) {
  DebugStruct d = f.debug_struct("TcpStream");
  io::Result<net::SocketAddr> local = s.local_addr();
  if (local.is_ok()) d.field("addr", local.ok_ref());
  io::Result<net::SocketAddr> peer = s.peer_addr();
  if (peer.is_ok()) d.field("peer", peer.ok_ref());
  os::fd::RawFd fd = s.as_raw_fd();
  d.field("fd", fd);
  return d.finish();
}

Result Debug<net::TcpListener>::fmt(const net::TcpListener& l, Formatter& f) {
  DebugStruct d = f.debug_struct("TcpListener");
  io::Result<net::SocketAddr> local = l.local_addr();
  if (local.is_ok()) d.field("addr", local.ok_ref());
  os::fd::RawFd fd = l.as_raw_fd();
  d.field("fd", fd);
  return d.finish();
}

}  // namespace ktl::fmt

namespace ktl::net {

io::Result<usize> StreamRef::read(Slice<u8> buf) { return s_->read(buf); }
io::Result<usize> StreamRef::read_vectored(Slice<io::IoSliceMut> bufs) { return s_->read_vectored(bufs); }
io::Result<void> StreamRef::read_buf(io::BorrowedCursor cursor) { return s_->read_buf(cursor); }
io::Result<usize> StreamRef::write(Slice<const u8> buf) { return s_->write(buf); }
io::Result<usize> StreamRef::write_vectored(Slice<const io::IoSlice> bufs) {
  return s_->write_vectored(bufs);
}
io::Result<SocketAddr> TcpListener::local_addr() const { return inner_.socket_addr(); }
io::Result<void> TcpListener::set_ttl(u32 ttl) const {
  return inner_.set_int(sys::net::c::ipproto_ip, sys::net::c::ip_ttl, int(ttl));
}
io::Result<void> TcpListener::set_only_v6(bool v) const {
  return inner_.set_bool(sys::net::c::ipproto_ipv6, sys::net::c::ipv6_v6only, v);
}
io::Result<bool> TcpListener::only_v6() const {
  return inner_.get_bool(sys::net::c::ipproto_ipv6, sys::net::c::ipv6_v6only);
}
io::Result<void> TcpListener::set_nonblocking(bool v) const { return inner_.set_nonblocking(v); }
io::Result<Option<io::Error>> TcpListener::take_error() const { return inner_.take_error(); }
io::Result<SocketAddr> TcpStream::peer_addr() const { return inner_.peer_addr(); }
io::Result<SocketAddr> TcpStream::local_addr() const { return inner_.socket_addr(); }
io::Result<void> TcpStream::shutdown(Shutdown how) const { return inner_.shutdown(how); }
io::Result<void> TcpStream::set_read_timeout(Option<Duration> d) const {
  return inner_.set_timeout(d, sys::net::c::so_rcvtimeo);
}
io::Result<void> TcpStream::set_write_timeout(Option<Duration> d) const {
  return inner_.set_timeout(d, sys::net::c::so_sndtimeo);
}
io::Result<Option<Duration>> TcpStream::read_timeout() const {
  return inner_.timeout(sys::net::c::so_rcvtimeo);
}
io::Result<Option<Duration>> TcpStream::write_timeout() const {
  return inner_.timeout(sys::net::c::so_sndtimeo);
}
io::Result<usize> TcpStream::peek(Slice<u8> buf) const { return inner_.peek(buf); }
io::Result<void> TcpStream::set_linger(Option<Duration> d) const { return inner_.set_linger(d); }
io::Result<Option<Duration>> TcpStream::linger() const { return inner_.linger(); }
io::Result<void> TcpStream::set_nodelay(bool v) const {
  return inner_.set_bool(sys::net::c::ipproto_tcp, TCP_NODELAY_OPT, v);
}
io::Result<bool> TcpStream::nodelay() const {
  return inner_.get_bool(sys::net::c::ipproto_tcp, TCP_NODELAY_OPT);
}
io::Result<void> TcpStream::set_ttl(u32 ttl) const {
  return inner_.set_int(sys::net::c::ipproto_ip, sys::net::c::ip_ttl, int(ttl));
}
io::Result<void> TcpStream::set_quickack(bool v) const {
  return inner_.set_bool(sys::net::c::ipproto_tcp, TCP_QUICKACK_OPT, v);
}
io::Result<bool> TcpStream::quickack() const {
  return inner_.get_bool(sys::net::c::ipproto_tcp, TCP_QUICKACK_OPT);
}
io::Result<void> TcpStream::set_deferaccept(Duration d) const { return inner_.set_deferaccept(d); }
io::Result<Duration> TcpStream::deferaccept() const { return inner_.deferaccept(); }
io::Result<void> TcpStream::set_nonblocking(bool v) const { return inner_.set_nonblocking(v); }
io::Result<Option<io::Error>> TcpStream::take_error() const { return inner_.take_error(); }
io::Result<usize> TcpStream::read(Slice<u8> buf) { return inner_.read(buf); }
io::Result<usize> TcpStream::read_vectored(Slice<io::IoSliceMut> bufs) { return inner_.read_vectored(bufs); }
io::Result<void> TcpStream::read_buf(io::BorrowedCursor cursor) { return inner_.read_buf(cursor); }
io::Result<usize> TcpStream::write(Slice<const u8> buf) { return inner_.write(buf); }
io::Result<usize> TcpStream::write_vectored(Slice<const io::IoSlice> bufs) {
  return inner_.write_vectored(bufs);
}

}  // namespace ktl::net
