// Socket addresses as the kernel's records, for the system calls that take
// or fill them.
//
//   auto [rec, len] = ktl::sys::net::socket_addr_to_c(addr);
//   KTL_TRY(s.connect(rec.as_ptr(), len));
#pragma once
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <type_traits>

#include "ktl/system/internal/net/connection/socket.hpp"

namespace ktl::sys::net {

static_assert(std::is_same_v<::socklen_t, socklen_t>);
static_assert(c::sol_socket == SOL_SOCKET &&
              c::so_broadcast == SO_BROADCAST &&
              c::so_rcvtimeo == SO_RCVTIMEO &&
              c::so_sndtimeo == SO_SNDTIMEO &&
              c::ipproto_ip == IPPROTO_IP &&
              c::ipproto_tcp == IPPROTO_TCP &&
              c::ipproto_ipv6 == IPPROTO_IPV6 &&
              c::ip_ttl == IP_TTL &&
              c::ip_multicast_ttl == IP_MULTICAST_TTL &&
              c::ip_multicast_loop == IP_MULTICAST_LOOP &&
              c::ipv6_v6only == IPV6_V6ONLY &&
              c::ipv6_multicast_loop == IPV6_MULTICAST_LOOP &&
              c::msg_peek == MSG_PEEK);

// A socket address as the kernel's record: sockaddr_in (16 bytes) or
// sockaddr_in6 (28 bytes).
union SocketAddrCRepr {
  ::sockaddr_in v4;
  ::sockaddr_in6 v6;
  const ::sockaddr* as_ptr() const { return reinterpret_cast<const ::sockaddr*>(this); }
};
struct CAddr {
  SocketAddrCRepr repr;
  ::socklen_t len;
};
KTL_API CAddr socket_addr_to_c(const SocketAddr& a);
// The record the kernel filled, `len` bytes of it. AF_INET needs 16 bytes
// and AF_INET6 28, else a panic with the length assertion; any other family
// gives the InvalidInput error "invalid argument".
KTL_API io::Result<SocketAddr> socket_addr_from_c(const ::sockaddr_storage* storage, usize len);

}  // namespace ktl::sys::net
