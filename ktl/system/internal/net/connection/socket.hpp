// Socket: the one descriptor owner behind every TCP, UDP and Unix-domain
// socket, with the kernel address records and the option calls. Every
// operation is one system call, not retried on EINTR; only connect and
// accept4 are.
//
//   using ktl::sys::net::Socket;
//   Socket s = KTL_TRY(Socket::new_raw(AF_INET, SOCK_STREAM));   // close-on-exec
//   auto [rec, len] = ktl::sys::net::socket_addr_to_c(addr);
//   KTL_TRY(s.connect(rec.as_ptr(), len));
//   KTL_TRY(s.write(bytes));                                     // MSG_NOSIGNAL
#pragma once
#include <utility>

#include "ktl/foundation/net/socket_addr.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/str/iter.hpp"
#include "ktl/foundation/time/duration.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/io/borrowed_buf.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/net/shutdown.hpp"
#include "ktl/system/internal/fd/unix/file_desc.hpp"
#include "ktl/system/io/io_slice.hpp"

// The C library's records; only sys/ reads them.
struct addrinfo;
struct sockaddr;
struct sockaddr_storage;
struct msghdr;

namespace ktl::sys::net {

using ktl::net::SocketAddr;
using ktl::time::Duration;
using fd::unix::FileDesc;
using ktl::os::fd::RawFd;

// socklen_t, kept as its width so that this header needs no platform header.
using socklen_t = u32;

// The option levels, names and flags the public sockets pass, as Linux
// defines them (checked against the platform's in c_addr.hpp).
namespace c {
inline constexpr int sol_socket = 1;
inline constexpr int so_broadcast = 6;
inline constexpr int so_rcvtimeo = 20;
inline constexpr int so_sndtimeo = 21;
inline constexpr int ipproto_ip = 0;
inline constexpr int ipproto_tcp = 6;
inline constexpr int ipproto_ipv6 = 41;
inline constexpr int ip_ttl = 2;
inline constexpr int ip_multicast_ttl = 33;
inline constexpr int ip_multicast_loop = 34;
inline constexpr int ipv6_v6only = 26;
inline constexpr int ipv6_multicast_loop = 19;
inline constexpr int msg_peek = 2;
}  // namespace c

// The credentials record of SO_PEERCRED.
struct PeerCred {
  i32 pid;
  u32 uid;
  u32 gid;
};

class KTL_API Socket {
 public:
  explicit Socket(FileDesc fd) : fd_(std::move(fd)) {}
  static Socket from_raw_fd(RawFd fd, Location loc = Location::caller()) {
    return Socket(FileDesc::from_raw_fd(fd, loc));
  }

  // socket(family, ty | SOCK_CLOEXEC, 0).
  static io::Result<Socket> new_raw(int family, int ty);
  // The socket of the address's family.
  static io::Result<Socket> new_for(const SocketAddr& a, int ty);
  // socketpair(family, ty | SOCK_CLOEXEC, 0); a -1 descriptor panics with
  // "fd != -1" (the other is closed).
  static io::Result<std::pair<Socket, Socket>> new_pair(int family, int ty);

  // connect, repeated on EINTR; EISCONN after a repetition counts as done.
  io::Result<void> connect(const ::sockaddr* addr, socklen_t len) const;
  // connect, repeated on EINTR; every other failure is returned (UDP).
  io::Result<void> connect_retrying(const ::sockaddr* addr, socklen_t len) const;
  // connect once, nothing retried (Unix-domain sockets).
  io::Result<void> connect_once(const ::sockaddr* addr, socklen_t len) const;
  // Non-blocking connect, then poll for writability until `timeout`.
  io::Result<void> connect_timeout(const SocketAddr& a, Duration timeout) const;
  io::Result<void> bind(const ::sockaddr* addr, socklen_t len) const;
  io::Result<void> listen(int backlog) const;
  // accept4 with SOCK_CLOEXEC, repeated on EINTR; `len` in and out.
  io::Result<Socket> accept(::sockaddr* storage, socklen_t* len) const;
  io::Result<Socket> duplicate() const;

  // recv(fd, buf, len, flags).
  io::Result<usize> recv_with_flags(Slice<u8> buf, int flags) const;
  io::Result<usize> read(Slice<u8> buf) const { return recv_with_flags(buf, 0); }
  io::Result<usize> peek(Slice<u8> buf) const { return recv_with_flags(buf, c::msg_peek); }
  io::Result<void> read_buf(io::BorrowedCursor cursor) const;
  // readv with at most 1024 buffers.
  io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) const { return fd_.read_vectored(bufs); }
  // sendmsg with MSG_NOSIGNAL and at most 1024 buffers: writev would raise
  // SIGPIPE on a connection the peer has closed.
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) const;
  // send(fd, buf, len, MSG_NOSIGNAL).
  io::Result<usize> write(Slice<const u8> buf) const;
  // recvfrom into a 128-byte storage; the count and the sender.
  io::Result<std::pair<usize, SocketAddr>> recv_from(Slice<u8> buf) const;
  io::Result<std::pair<usize, SocketAddr>> peek_from(Slice<u8> buf) const;
  // recvfrom with a caller's record; `len` in and out.
  io::Result<usize> recv_from_raw(Slice<u8> buf, int flags, ::sockaddr* storage, socklen_t* len) const;
  // sendto with MSG_NOSIGNAL.
  io::Result<usize> send_to(Slice<const u8> buf, const ::sockaddr* addr, socklen_t len) const;
  io::Result<usize> recv_msg(::msghdr* msg, int flags) const;
  io::Result<usize> send_msg(const ::msghdr* msg, int flags) const;

  // getsockname / getpeername into a 128-byte storage.
  io::Result<SocketAddr> socket_addr() const;
  io::Result<SocketAddr> peer_addr() const;
  // The raw forms for other families; `len` in and out.
  io::Result<void> socket_addr_raw(::sockaddr* storage, socklen_t* len) const;
  io::Result<void> peer_addr_raw(::sockaddr* storage, socklen_t* len) const;

  // SO_RCVTIMEO / SO_SNDTIMEO. None is "no timeout"; a zero duration is
  // refused with ZERO_TIMEOUT; below 1 µs becomes 1 µs.
  io::Result<void> set_timeout(Option<Duration> d, int kind) const;
  io::Result<Option<Duration>> timeout(int kind) const;
  io::Result<void> shutdown(ktl::net::Shutdown how) const;
  // SO_LINGER: the whole seconds' low 32 bits; none turns it off.
  io::Result<void> set_linger(Option<Duration> d) const;
  io::Result<Option<Duration>> linger() const;
  // TCP_DEFER_ACCEPT: whole seconds, clamped to the largest i32.
  io::Result<void> set_deferaccept(Duration d) const;
  io::Result<Duration> deferaccept() const;
  io::Result<void> set_nonblocking(bool nonblocking) const { return fd_.set_nonblocking(nonblocking); }
  // SO_ERROR: none when 0, the OS error of the code otherwise.
  io::Result<Option<io::Error>> take_error() const;
  io::Result<PeerCred> peer_cred() const;

  // An int option: setsockopt / getsockopt on a signed 32-bit value.
  io::Result<void> set_int(int level, int name, int value) const;
  io::Result<int> get_int(int level, int name) const;
  io::Result<void> set_bool(int level, int name, bool v) const { return set_int(level, name, v ? 1 : 0); }
  io::Result<bool> get_bool(int level, int name) const;
  // A record option.
  io::Result<void> set_raw(int level, int name, const void* value, socklen_t len) const;
  io::Result<socklen_t> get_raw(int level, int name, void* value, socklen_t len) const;

  RawFd as_raw_fd() const { return fd_.as_raw_fd(); }
  RawFd into_raw_fd() && { return std::move(fd_).into_raw_fd(); }
  ktl::os::fd::BorrowedFd as_fd() const { return fd_.as_fd(); }
  const FileDesc& as_inner() const { return fd_; }
  FileDesc into_inner() && { return std::move(fd_); }

 private:
  friend struct ktl::Niche<Socket>;
  FileDesc fd_;
};

// gethostname into a buffer grown until the name fits.
KTL_API io::Result<Vec<u8>> hostname();

}  // namespace ktl::sys::net

namespace ktl::net {

// getaddrinfo's answer: an iterator of socket addresses, each with the
// stored port. Frees the list when dropped. A public type (ktl::net::LookupHost):
// the lookup functions return it.
class KTL_API LookupHost {
 public:
  LookupHost(LookupHost&& o) noexcept : head_(o.head_), cur_(o.cur_), port_(o.port_) {
    o.head_ = o.cur_ = nullptr;
  }
  LookupHost& operator=(LookupHost&& o) noexcept {
    std::swap(head_, o.head_);
    std::swap(cur_, o.cur_);
    std::swap(port_, o.port_);
    return *this;
  }
  LookupHost(const LookupHost&) = delete;
  LookupHost& operator=(const LookupHost&) = delete;
  ~LookupHost();

  u16 port() const { return port_; }
  // The next IPv4 or IPv6 entry (others are skipped).
  Option<SocketAddr> next();
  ::ktl::detail::NextIterator<LookupHost, SocketAddr> begin() { return ::ktl::detail::NextIterator<LookupHost, SocketAddr>(this); }
  ::ktl::detail::IterEnd end() { return {}; }

  // Resolves `host` (staged as a C string: an interior NUL gives
  // "file name contained an unexpected NUL byte") with SOCK_STREAM hints.
  static io::Result<LookupHost> lookup(Slice<const u8> host, u16 port);

 private:
  LookupHost(::addrinfo* head, u16 port) : head_(head), cur_(head), port_(port) {}
  ::addrinfo* head_;
  ::addrinfo* cur_;
  u16 port_;
};

}  // namespace ktl::net

namespace ktl::sys::net {
using LookupHost = ::ktl::net::LookupHost;
}  // namespace ktl::sys::net

namespace ktl {
template <>
struct Niche<sys::net::Socket> {
  static constexpr bool available = true;
  static void write_empty(void* storage) { Niche<sys::fd::unix::FileDesc>::write_empty(storage); }
  static bool is_empty(const void* storage) { return Niche<sys::fd::unix::FileDesc>::is_empty(storage); }
};
}  // namespace ktl

namespace ktl::fmt {
// Socket(FileDesc(OwnedFd { fd: N })).
template <>
struct Debug<sys::net::Socket> {
  static Result fmt(const sys::net::Socket& s, Formatter& f) { return f.debug_tuple_field1_finish("Socket", s.as_inner()); }
};
}  // namespace ktl::fmt
