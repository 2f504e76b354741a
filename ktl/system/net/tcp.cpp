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

io::Result<u32> TcpStream::ttl() const {
  int v = KTL_TRY(inner_.get_int(IPPROTO_IP, IP_TTL));
  return Ok(u32(v));
}

io::Result<TcpListener> TcpListener::bind(const SocketAddr& addr) {
  Socket s = KTL_TRY(Socket::new_for(addr, SOCK_STREAM));
  KTL_TRY(s.set_int(SOL_SOCKET, SO_REUSEADDR, 1));
  CAddr c = socket_addr_to_c(addr);
  KTL_TRY(s.bind(c.repr.as_ptr(), c.len));
  KTL_TRY(s.listen(128));
  return Ok(TcpListener(std::move(s)));
}

io::Result<std::pair<TcpStream, SocketAddr>> TcpListener::accept() const {
  ::sockaddr_storage storage;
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
Option<io::Result<TcpStream>> accept_one(const TcpListener& l) {
  io::Result<std::pair<TcpStream, SocketAddr>> r = l.accept();
  if (r.is_err()) return io::Result<TcpStream>(Err(std::move(r).unwrap_err_unchecked()));
  return io::Result<TcpStream>(Ok(std::move(std::move(r).unwrap_unchecked().first)));
}
}  // namespace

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
