// UdpSocket: datagrams to and from any peer, or one connected peer.
//
//   using namespace ktl::net;
//   UdpSocket a = UdpSocket::bind(SocketAddr::from_str("127.0.0.1:0").unwrap()).unwrap();
//   UdpSocket b = UdpSocket::bind(SocketAddr::from_str("127.0.0.1:0").unwrap()).unwrap();
//   a.send_to(ktl::str("hi").as_bytes(), b.local_addr().unwrap()).unwrap();
//   ktl::u8 buf[16];
//   auto [n, from] = b.recv_from(ktl::Slice<ktl::u8>(buf)).unwrap();   // 2, a's address
#pragma once
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/net/socket_addr.hpp"
#include "ktl/foundation/time/duration.hpp"
#include "ktl/system/os/fd/owned.hpp"
#include "ktl/system/internal/net/connection/socket.hpp"

namespace ktl::net {

using time::Duration;

// A UDP socket.
class KTL_API UdpSocket {
 public:
  // Takes ownership of a datagram socket (not checked).
  explicit UdpSocket(sys::net::Socket s) : inner_(std::move(s)) {}
  // Take ownership of the descriptor, which must be a UDP socket (not
  // checked); from_raw_fd panics with "fd != -1" when `fd` is -1.
  static UdpSocket from(os::fd::OwnedFd fd) { return UdpSocket(sys::net::Socket(sys::fd::unix::FileDesc(std::move(fd)))); }
  // The result owns `fd` from here on, so the caller must not close it as well.
  static UdpSocket from_raw_fd(os::fd::RawFd fd, Location loc = Location::caller()) {
    return UdpSocket(sys::net::Socket::from_raw_fd(fd, loc));
  }
  // Declaring the moves removes the implicit copies, so two values cannot own one descriptor;
  // try_clone is the way to get a second.
  UdpSocket(UdpSocket&&) noexcept = default;
  UdpSocket& operator=(UdpSocket&&) noexcept = default;

  // socket(SOCK_DGRAM) and bind; no options are set.
  static io::Result<UdpSocket> bind(const SocketAddr& addr);
  // Fixes the peer for send and recv (connect repeated on EINTR).
  io::Result<void> connect(const SocketAddr& addr) const;

  // recvfrom: the byte count and the sender (MSG_PEEK leaves it queued).
  io::Result<std::pair<usize, SocketAddr>> recv_from(Slice<u8> buf) const;
  io::Result<std::pair<usize, SocketAddr>> peek_from(Slice<u8> buf) const;
  // sendto with MSG_NOSIGNAL.
  io::Result<usize> send_to(Slice<const u8> buf, const SocketAddr& addr) const;
  // The connected peer's forms.
  io::Result<usize> send(Slice<const u8> buf) const;
  io::Result<usize> recv(Slice<u8> buf) const;
  io::Result<usize> peek(Slice<u8> buf) const;

  // getpeername (fails with NotConnected before connect) / getsockname.
  io::Result<SocketAddr> peer_addr() const;
  io::Result<SocketAddr> local_addr() const;
  // A second descriptor for the same socket (close-on-exec, >= 3).
  io::Result<UdpSocket> try_clone() const;

  // SO_RCVTIMEO / SO_SNDTIMEO: none means no timeout; a zero duration
  // gives "cannot set a 0 duration timeout"; below 1 µs is stored as 1 µs.
  io::Result<void> set_read_timeout(Option<Duration> d) const;
  io::Result<void> set_write_timeout(Option<Duration> d) const;
  io::Result<Option<Duration>> read_timeout() const;
  io::Result<Option<Duration>> write_timeout() const;

  // SO_BROADCAST, IP_TTL, IPV6_V6ONLY, IP_MULTICAST_TTL, IP_MULTICAST_LOOP
  // and IPV6_MULTICAST_LOOP: each setter and the getter of the current value.
  io::Result<void> set_broadcast(bool v) const;
  io::Result<bool> broadcast() const;
  io::Result<void> set_ttl(u32 ttl) const;
  io::Result<u32> ttl() const;
  io::Result<void> set_only_v6(bool v) const;
  io::Result<bool> only_v6() const;
  io::Result<void> set_multicast_ttl_v4(u32 ttl) const;
  io::Result<u32> multicast_ttl_v4() const;
  io::Result<void> set_multicast_loop_v4(bool v) const;
  io::Result<bool> multicast_loop_v4() const;
  io::Result<void> set_multicast_loop_v6(bool v) const;
  io::Result<bool> multicast_loop_v6() const;
  // ip_mreq (group, interface address) / ipv6_mreq (group, interface index).
  io::Result<void> join_multicast_v4(const Ipv4Addr& group, const Ipv4Addr& iface) const;
  io::Result<void> leave_multicast_v4(const Ipv4Addr& group, const Ipv4Addr& iface) const;
  io::Result<void> join_multicast_v6(const Ipv6Addr& group, u32 iface) const;
  io::Result<void> leave_multicast_v6(const Ipv6Addr& group, u32 iface) const;

  // O_NONBLOCK: receiving then fails with WouldBlock when nothing is queued.
  io::Result<void> set_nonblocking(bool v) const;
  // The pending SO_ERROR, cleared by reading it; none when there is none.
  io::Result<Option<io::Error>> take_error() const;

  // The descriptor: borrowed (raw or typed), or given up, consuming the
  // socket (the caller then closes it).
  os::fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
  os::fd::BorrowedFd as_fd() const { return inner_.as_fd(); }
  os::fd::RawFd into_raw_fd() && { return std::move(inner_).into_raw_fd(); }
  os::fd::RawFd into_raw_fd(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  os::fd::OwnedFd into_owned_fd() && { return std::move(inner_).into_inner().into_inner(); }
  os::fd::OwnedFd into_owned_fd(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // The socket wrapper the platform layer works on (borrowed).
  const sys::net::Socket& as_inner() const { return inner_; }

 private:
  sys::net::Socket inner_;
};

}  // namespace ktl::net

namespace ktl::fmt {
// UdpSocket { addr: ⟨local⟩, fd: N }.
template <>
struct KTL_API Debug<net::UdpSocket> {
  static Result fmt(const net::UdpSocket& s, Formatter& f);
};
}  // namespace ktl::fmt
