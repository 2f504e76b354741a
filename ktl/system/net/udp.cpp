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
  m.ipv6mr_interface = iface;
  return m;
}
static_assert(sizeof(::ip_mreq) == 8 && sizeof(::ipv6_mreq) == 20);
}  // namespace

io::Result<void> UdpSocket::join_multicast_v4(const Ipv4Addr& group, const Ipv4Addr& iface) const {
  ::ip_mreq m = mreq_v4(group, iface);
  return inner_.set_raw(IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
}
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
