// UnixListener: accepts Unix-domain stream connections.
//
//   using namespace ktl::os::unix::net;
//   UnixListener l = UnixListener::bind("app.sock").unwrap();
//   auto [s, peer] = l.accept().unwrap();   // peer: normally (unnamed)
#pragma once
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/system/net/iter.hpp"
#include "ktl/system/os/unix/net/stream.hpp"

#undef unix  // GNU mode predefines it; the namespace needs the name.

namespace ktl::os::unix::net {

class UnixListener;

// The endless iterator of accepted streams (the address dropped).
class KTL_API UnixIncoming {
 public:
  // Borrows `l`, which must outlive the iterator.
  explicit UnixIncoming(const UnixListener& l) : l_(&l) {}
  // Always some: the result of one accept (the peer address dropped).
  Option<io::Result<UnixStream>> next();
  // For range-for; it never ends, so the loop must break itself.
  ktl::net::detail::MovingIterator<UnixIncoming, io::Result<UnixStream>> begin() {
    return ktl::net::detail::MovingIterator<UnixIncoming, io::Result<UnixStream>>(this);
  }
  // The end marker that begin() never reaches.
  ::ktl::detail::IterEnd end() { return {}; }

 private:
  const UnixListener* l_;
};

// A Unix-domain socket listening for connections.
class KTL_API UnixListener {
 public:
  // Takes ownership of a listening Unix-domain socket (not checked).
  explicit UnixListener(sys::net::Socket s) : inner_(std::move(s)) {}
  // Take ownership of the descriptor, which must be a listening Unix-domain
  // socket (not checked); from_raw_fd panics with "fd != -1" when `fd` is -1.
  static UnixListener from(fd::OwnedFd fd) {
    return UnixListener(sys::net::Socket(sys::fd::unix::FileDesc(std::move(fd))));
  }
  static UnixListener from_raw_fd(fd::RawFd fd, Location loc = Location::caller()) {
    return UnixListener(sys::net::Socket::from_raw_fd(fd, loc));
  }
  UnixListener(UnixListener&&) noexcept = default;
  UnixListener& operator=(UnixListener&&) noexcept = default;

  // socket, bind, listen with a backlog of -1 (the kernel's maximum); the
  // socket is closed again if a step fails.
  static io::Result<UnixListener> bind(path::Path path);
  static io::Result<UnixListener> bind_addr(const SocketAddr& addr);

  // accept4 with SOCK_CLOEXEC, repeated on EINTR: the stream and the
  // peer's address.
  io::Result<std::pair<UnixStream, SocketAddr>> accept() const;
  UnixIncoming incoming() const { return UnixIncoming(*this); }

  // The bound address.
  io::Result<SocketAddr> local_addr() const;
  // O_NONBLOCK: accept then fails with WouldBlock when nobody is waiting.
  io::Result<void> set_nonblocking(bool v) const;
  // The pending SO_ERROR, cleared by reading it; none when there is none.
  io::Result<Option<io::Error>> take_error() const;
  // A second descriptor for the same socket (close-on-exec, >= 3).
  io::Result<UnixListener> try_clone() const;

  // The descriptor: borrowed (raw or typed), or given up, consuming the
  // listener (the caller then closes it).
  fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
  fd::BorrowedFd as_fd() const { return inner_.as_fd(); }
  fd::RawFd into_raw_fd() && { return std::move(inner_).into_raw_fd(); }
  fd::RawFd into_raw_fd(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  fd::OwnedFd into_owned_fd() && { return std::move(inner_).into_inner().into_inner(); }
  fd::OwnedFd into_owned_fd(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // The socket wrapper the platform layer works on (borrowed).
  const sys::net::Socket& as_inner() const { return inner_; }

 private:
  sys::net::Socket inner_;
};

}  // namespace ktl::os::unix::net

namespace ktl::fmt {
// UnixListener { fd: N, local: ⟨addr⟩ }.
template <>
struct KTL_API Debug<os::unix::net::UnixListener> {
  static Result fmt(const os::unix::net::UnixListener& l, Formatter& f);
};
}  // namespace ktl::fmt
