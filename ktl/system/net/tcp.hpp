// TCP: TcpStream (a connection) and TcpListener (accepts connections).
//
//   using namespace ktl::net;
//   TcpListener l = TcpListener::bind(SocketAddr::from_str("127.0.0.1:0").unwrap()).unwrap();
//   SocketAddr at = l.local_addr().unwrap();
//   TcpStream c = TcpStream::connect(at).unwrap();
//   auto [server, peer] = l.accept().unwrap();
//   c.write_all(ktl::str("ping").as_bytes()).unwrap();
//   ktl::u8 buf[4];
//   server.read_exact(ktl::Slice<ktl::u8>(buf)).unwrap();
//   ktl::format("{:?}", c);   // TcpStream { addr: 127.0.0.1:41234, peer: 127.0.0.1:5000, fd: 4 }
#pragma once
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/net/socket_addr.hpp"
#include "ktl/foundation/time/duration.hpp"
#include "ktl/system/io/read.hpp"
#include "ktl/system/io/write.hpp"
#include "ktl/system/net/iter.hpp"
#include "ktl/system/net/shutdown.hpp"
#include "ktl/system/net/stream_ref.hpp"
#include "ktl/system/os/fd/owned.hpp"
#include "ktl/system/internal/net/connection/socket.hpp"
#include "ktl/system/internal/pal/unix/kernel_copy.hpp"

namespace ktl::net {

using time::Duration;

// A connected TCP socket. Every operation takes the stream shared: the
// library keeps nothing but the descriptor.
class KTL_API TcpStream final : public io::Read,
                                public io::Write,
                                public sys::pal::unix::kernel_copy::CopyRead,
                                public sys::pal::unix::kernel_copy::CopyWrite {
 public:
  // Takes ownership of a connected stream socket (not checked).
  explicit TcpStream(sys::net::Socket s) : inner_(std::move(s)) {}
  // Take ownership of the descriptor, which must be a connected TCP socket
  // (not checked); from_raw_fd panics with "fd != -1" when `fd` is -1.
  static TcpStream from(os::fd::OwnedFd fd) { return TcpStream(sys::net::Socket(sys::fd::unix::FileDesc(std::move(fd)))); }
  static TcpStream from_raw_fd(os::fd::RawFd fd, Location loc = Location::caller()) {
    return TcpStream(sys::net::Socket::from_raw_fd(fd, loc));
  }
  TcpStream(TcpStream&&) noexcept = default;
  TcpStream& operator=(TcpStream&&) noexcept = default;

  // A new socket of the address's family, connected (connect repeated on
  // EINTR, EISCONN then counting as done); closed again on failure.
  static io::Result<TcpStream> connect(const SocketAddr& addr);
  // A non-blocking connect, then poll for at most `timeout`: "connection
  // timed out" (TimedOut) when it passes, ZERO_TIMEOUT for a zero timeout,
  // the OS error of a refusal. The stream is blocking again on success.
  static io::Result<TcpStream> connect_timeout(const SocketAddr& addr, Duration timeout);

  // getpeername / getsockname: the remote and the local address.
  io::Result<SocketAddr> peer_addr() const;
  io::Result<SocketAddr> local_addr() const;
  // shutdown(2): ends reading, writing or both for every descriptor of this
  // socket; Read gives 0 bytes after a read shutdown.
  io::Result<void> shutdown(Shutdown how) const;
  // A second descriptor for the same socket (close-on-exec, >= 3).
  io::Result<TcpStream> try_clone() const;

  // SO_RCVTIMEO / SO_SNDTIMEO: none means no timeout; a zero duration
  // gives "cannot set a 0 duration timeout"; below 1 µs is stored as 1 µs.
  io::Result<void> set_read_timeout(Option<Duration> d) const;
  io::Result<void> set_write_timeout(Option<Duration> d) const;
  io::Result<Option<Duration>> read_timeout() const;
  io::Result<Option<Duration>> write_timeout() const;

  // recv(…, MSG_PEEK): the bytes stay queued.
  io::Result<usize> peek(Slice<u8> buf) const;

  // SO_LINGER: whole seconds, their low 32 bits; none turns lingering off.
  io::Result<void> set_linger(Option<Duration> d) const;
  io::Result<Option<Duration>> linger() const;
  io::Result<void> set_nodelay(bool v) const;
  io::Result<bool> nodelay() const;
  io::Result<void> set_ttl(u32 ttl) const;
  io::Result<u32> ttl() const;
  // Linux: TCP_QUICKACK, and TCP_DEFER_ACCEPT in whole seconds (clamped to
  // the largest signed 32-bit value).
  io::Result<void> set_quickack(bool v) const;
  io::Result<bool> quickack() const;
  io::Result<void> set_deferaccept(Duration d) const;
  io::Result<Duration> deferaccept() const;
  io::Result<void> set_nonblocking(bool v) const;
  // The pending SO_ERROR, cleared by reading it; none when there is none.
  io::Result<Option<io::Error>> take_error() const;

  // The stream interfaces: recv, readv, send with MSG_NOSIGNAL (a closed
  // peer gives EPIPE, not a signal), writev; flush does nothing.
  io::Result<usize> read(Slice<u8> buf) override;
  io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override;
  bool is_read_vectored() const override { return true; }
  io::Result<void> read_buf(io::BorrowedCursor cursor) override;
  io::Result<usize> write(Slice<const u8> buf) override;
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override;
  bool is_write_vectored() const override { return true; }
  io::Result<void> flush() override { return Ok(); }
  // io::copy may move data into or out of the socket inside the kernel.
  sys::pal::unix::kernel_copy::CopyParams properties() const override {
    return {sys::pal::unix::kernel_copy::FdMeta::socket(), inner_.as_raw_fd()};
  }
  // The same interfaces through a shared view.
  StreamRef as_shared() const { return StreamRef(inner_); }

  // The descriptor: borrowed (raw or typed), or given up, consuming the
  // stream (the caller then closes it).
  os::fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
  os::fd::BorrowedFd as_fd() const { return inner_.as_fd(); }
  os::fd::RawFd into_raw_fd() && { return std::move(inner_).into_raw_fd(); }
  os::fd::RawFd into_raw_fd(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  os::fd::OwnedFd into_owned_fd() && { return std::move(inner_).into_inner().into_inner(); }
  os::fd::OwnedFd into_owned_fd(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // The socket wrapper the platform layer works on (borrowed).
  const sys::net::Socket& as_inner() const { return inner_; }

  // Spelled out here so the header needs no <netinet/tcp.h>.
  static constexpr int TCP_NODELAY_OPT = 1;
  static constexpr int TCP_QUICKACK_OPT = 12;

 private:
  sys::net::Socket inner_;
};

class TcpListener;
class IntoIncoming;

// The endless iterator of accepted connections (the peer address dropped).
class KTL_API Incoming {
 public:
  // Borrows `l`, which must outlive the iterator.
  explicit Incoming(const TcpListener& l) : l_(&l) {}
  // Always some: the result of one accept.
  Option<io::Result<TcpStream>> next();
  detail::MovingIterator<Incoming, io::Result<TcpStream>> begin() { return detail::MovingIterator<Incoming, io::Result<TcpStream>>(this); }
  ::ktl::detail::IterEnd end() { return {}; }

 private:
  const TcpListener* l_;
};

// A TCP socket listening for connections.
class KTL_API TcpListener {
 public:
  // Takes ownership of a listening socket (not checked).
  explicit TcpListener(sys::net::Socket s) : inner_(std::move(s)) {}
  // Take ownership of the descriptor, which must be a listening TCP socket
  // (not checked); from_raw_fd panics with "fd != -1" when `fd` is -1.
  static TcpListener from(os::fd::OwnedFd fd) {
    return TcpListener(sys::net::Socket(sys::fd::unix::FileDesc(std::move(fd))));
  }
  static TcpListener from_raw_fd(os::fd::RawFd fd, Location loc = Location::caller()) {
    return TcpListener(sys::net::Socket::from_raw_fd(fd, loc));
  }
  TcpListener(TcpListener&&) noexcept = default;
  TcpListener& operator=(TcpListener&&) noexcept = default;

  // socket, SO_REUSEADDR, bind, listen with a backlog of 128; the socket
  // is closed again if any step fails.
  static io::Result<TcpListener> bind(const SocketAddr& addr);

  // accept4 with SOCK_CLOEXEC (repeated on EINTR): the connection and the
  // peer's address.
  io::Result<std::pair<TcpStream, SocketAddr>> accept() const;
  Incoming incoming() const { return Incoming(*this); }
  IntoIncoming into_incoming() &&;
  IntoIncoming into_incoming(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

  // The bound address (with the port the system chose for port 0).
  io::Result<SocketAddr> local_addr() const;
  // IP_TTL for the connections accepted from now on, and its value.
  io::Result<void> set_ttl(u32 ttl) const;
  io::Result<u32> ttl() const;
  // IPV6_V6ONLY: an IPv6 listener then accepts only IPv6 peers.
  io::Result<void> set_only_v6(bool v) const;
  io::Result<bool> only_v6() const;
  // O_NONBLOCK: accept then fails with WouldBlock when nobody is waiting.
  io::Result<void> set_nonblocking(bool v) const;
  // The pending SO_ERROR, cleared by reading it; none when there is none.
  io::Result<Option<io::Error>> take_error() const;
  // A second descriptor for the same socket (close-on-exec, >= 3).
  io::Result<TcpListener> try_clone() const;

  // The descriptor: borrowed (raw or typed), or given up, consuming the
  // listener (the caller then closes it).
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

// The owning form of Incoming.
class KTL_API IntoIncoming {
 public:
  // Takes the listener; it is closed when the iterator is dropped.
  explicit IntoIncoming(TcpListener l) : l_(std::move(l)) {}
  // Always some: the result of one accept (the peer address dropped).
  Option<io::Result<TcpStream>> next();
  // For range-for; it never ends, so the loop must break itself.
  detail::MovingIterator<IntoIncoming, io::Result<TcpStream>> begin() {
    return detail::MovingIterator<IntoIncoming, io::Result<TcpStream>>(this);
  }
  // The end marker that begin() never reaches.
  ::ktl::detail::IterEnd end() { return {}; }
  // Borrows the listener.
  const TcpListener& listener() const { return l_; }

 private:
  TcpListener l_;
};

inline IntoIncoming TcpListener::into_incoming() && { return IntoIncoming(std::move(*this)); }

}  // namespace ktl::net

namespace ktl::fmt {
// TcpStream { addr: ⟨local⟩, peer: ⟨peer⟩, fd: N }; an address that cannot
// be read is left out.
template <>
struct KTL_API Debug<net::TcpStream> {
  static Result fmt(const net::TcpStream& s, Formatter& f);
};
// TcpListener { addr: ⟨local⟩, fd: N }.
template <>
struct KTL_API Debug<net::TcpListener> {
  static Result fmt(const net::TcpListener& l, Formatter& f);
};
template <>
struct Debug<net::Incoming> {
  static Result fmt(const net::Incoming&, Formatter& f) { return f.debug_struct("Incoming").finish_non_exhaustive(); }
};
template <>
struct Debug<net::IntoIncoming> {
  static Result fmt(const net::IntoIncoming& i, Formatter& f) {
    return f.debug_struct_field1_finish("IntoIncoming", "listener", i.listener());
  }
};
}  // namespace ktl::fmt
