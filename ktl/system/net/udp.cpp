#include "ktl/system/net/udp.hpp"

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/system/sys/net/connection/c_addr.hpp"

namespace ktl::net {

using sys::net::CAddr;
using sys::net::Socket;
using sys::net::socket_addr_to_c;

io::Result<UdpSocket> UdpSocket::bind(const SocketAddr& addr) {
  Socket s = KTL_TRY(Socket::new_for(addr, SOCK_DGRAM));
  CAddr c = socket_addr_to_c(addr);
  KTL_TRY(s.bind(c.repr.as_ptr(), c.len));
  return Ok(UdpSocket(std::move(s)));
}

io::Result<void> UdpSocket::connect(const SocketAddr& addr) const {
  CAddr c = socket_addr_to_c(addr);
  return inner_.connect_retrying(c.repr.as_ptr(), c.len);
}

io::Result<usize> UdpSocket::send_to(Slice<const u8> buf, const SocketAddr& addr) const {
  CAddr c = socket_addr_to_c(addr);
  return inner_.send_to(buf, c.repr.as_ptr(), c.len);
}

io::Result<UdpSocket> UdpSocket::try_clone() const {
  Socket s = KTL_TRY(inner_.duplicate());
  return Ok(UdpSocket(std::move(s)));
}

io::Result<u32> UdpSocket::ttl() const {
  int v = KTL_TRY(inner_.get_int(IPPROTO_IP, IP_TTL));
  return Ok(u32(v));
}

io::Result<u32> UdpSocket::multicast_ttl_v4() const {
  int v = KTL_TRY(inner_.get_int(IPPROTO_IP, IP_MULTICAST_TTL));
  return Ok(u32(v));
}

namespace {
::ip_mreq mreq_v4(const Ipv4Addr& group, const Ipv4Addr& iface) {
  ::ip_mreq m;
  __builtin_memcpy(&m.imr_multiaddr, group.octets_ptr(), 4);
  __builtin_memcpy(&m.imr_interface, iface.octets_ptr(), 4);
  return m;
}
::ipv6_mreq mreq_v6(const Ipv6Addr& group, u32 iface) {
  ::ipv6_mreq m;
  __builtin_memcpy(&m.ipv6mr_multiaddr, group.octets_ptr(), 16);
  // An index in host byte order, unlike the IPv4 form's address; 0 leaves the choice to the
  // kernel.
  m.ipv6mr_interface = iface;
  return m;
}
// The requests start uninitialised, so the fields must cover every byte: 4 + 4 = 8 and 16 + 4 =
// 20, with no padding passed to the kernel.
static_assert(sizeof(::ip_mreq) == 8 && sizeof(::ipv6_mreq) == 20);
}  // namespace

io::Result<void> UdpSocket::join_multicast_v4(const Ipv4Addr& group, const Ipv4Addr& iface) const {
  ::ip_mreq m = mreq_v4(group, iface);
  return inner_.set_raw(IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
}
// Pass the same group and interface as in the join, since the kernel looks the membership up by
// them. Closing the socket's last descriptor also ends its memberships.
io::Result<void> UdpSocket::leave_multicast_v4(const Ipv4Addr& group, const Ipv4Addr& iface) const {
  ::ip_mreq m = mreq_v4(group, iface);
  return inner_.set_raw(IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m);
}
io::Result<void> UdpSocket::join_multicast_v6(const Ipv6Addr& group, u32 iface) const {
  ::ipv6_mreq m = mreq_v6(group, iface);
  return inner_.set_raw(IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &m, sizeof m);
}
io::Result<void> UdpSocket::leave_multicast_v6(const Ipv6Addr& group, u32 iface) const {
  ::ipv6_mreq m = mreq_v6(group, iface);
  return inner_.set_raw(IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP, &m, sizeof m);
}

}  // namespace ktl::net

namespace ktl::fmt {

Result Debug<net::UdpSocket>::fmt(const net::UdpSocket& s, Formatter& f) {
  DebugStruct d = f.debug_struct("UdpSocket");
  io::Result<net::SocketAddr> local = s.local_addr();
  if (local.is_ok()) d.field("addr", local.ok_ref());
  os::fd::RawFd fd = s.as_raw_fd();
  d.field("fd", fd);
  return d.finish();
}

}  // namespace ktl::fmt

namespace ktl::net {

io::Result<std::pair<usize, SocketAddr>> UdpSocket::recv_from(Slice<u8> buf) const {
  return inner_.recv_from(buf);
}
io::Result<std::pair<usize, SocketAddr>> UdpSocket::peek_from(Slice<u8> buf) const {
  return inner_.peek_from(buf);
}
io::Result<usize> UdpSocket::send(Slice<const u8> buf) const { return inner_.write(buf); }
io::Result<usize> UdpSocket::recv(Slice<u8> buf) const { return inner_.read(buf); }
io::Result<usize> UdpSocket::peek(Slice<u8> buf) const { return inner_.peek(buf); }
io::Result<SocketAddr> UdpSocket::peer_addr() const { return inner_.peer_addr(); }
io::Result<SocketAddr> UdpSocket::local_addr() const { return inner_.socket_addr(); }
io::Result<void> UdpSocket::set_read_timeout(Option<Duration> d) const {
  return inner_.set_timeout(d, sys::net::c::so_rcvtimeo);
}
io::Result<void> UdpSocket::set_write_timeout(Option<Duration> d) const {
  return inner_.set_timeout(d, sys::net::c::so_sndtimeo);
}
io::Result<Option<Duration>> UdpSocket::read_timeout() const {
  return inner_.timeout(sys::net::c::so_rcvtimeo);
}
io::Result<Option<Duration>> UdpSocket::write_timeout() const {
  return inner_.timeout(sys::net::c::so_sndtimeo);
}
io::Result<void> UdpSocket::set_broadcast(bool v) const {
  return inner_.set_bool(sys::net::c::sol_socket, sys::net::c::so_broadcast, v);
}
io::Result<bool> UdpSocket::broadcast() const {
  return inner_.get_bool(sys::net::c::sol_socket, sys::net::c::so_broadcast);
}
io::Result<void> UdpSocket::set_ttl(u32 ttl) const {
  return inner_.set_int(sys::net::c::ipproto_ip, sys::net::c::ip_ttl, int(ttl));
}
io::Result<void> UdpSocket::set_only_v6(bool v) const {
  return inner_.set_bool(sys::net::c::ipproto_ipv6, sys::net::c::ipv6_v6only, v);
}
io::Result<bool> UdpSocket::only_v6() const {
  return inner_.get_bool(sys::net::c::ipproto_ipv6, sys::net::c::ipv6_v6only);
}
io::Result<void> UdpSocket::set_multicast_ttl_v4(u32 ttl) const {
  return inner_.set_int(sys::net::c::ipproto_ip, sys::net::c::ip_multicast_ttl, int(ttl));
}
io::Result<void> UdpSocket::set_multicast_loop_v4(bool v) const {
  return inner_.set_bool(sys::net::c::ipproto_ip, sys::net::c::ip_multicast_loop, v);
}
io::Result<bool> UdpSocket::multicast_loop_v4() const {
  return inner_.get_bool(sys::net::c::ipproto_ip, sys::net::c::ip_multicast_loop);
}
io::Result<void> UdpSocket::set_multicast_loop_v6(bool v) const {
  return inner_.set_bool(sys::net::c::ipproto_ipv6, sys::net::c::ipv6_multicast_loop, v);
}
io::Result<bool> UdpSocket::multicast_loop_v6() const {
  return inner_.get_bool(sys::net::c::ipproto_ipv6, sys::net::c::ipv6_multicast_loop);
}
io::Result<void> UdpSocket::set_nonblocking(bool v) const { return inner_.set_nonblocking(v); }
io::Result<Option<io::Error>> UdpSocket::take_error() const { return inner_.take_error(); }

}  // namespace ktl::net
