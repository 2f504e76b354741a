#include "ktl/system/internal/net/connection/socket.hpp"

#include <errno.h>
#include <gnu/libc-version.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <resolv.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <limits>

#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/system/sys/pal/common/small_c_string.hpp"
#include "ktl/system/sys/pal/unix/cvt.hpp"
#include "ktl/system/time.hpp"
#include "ktl/system/sys/net/connection/c_addr.hpp"

namespace ktl::sys::net {

using ktl::net::Ipv4Addr;
using ktl::net::Ipv6Addr;
using ktl::net::SocketAddrV4;
using ktl::net::SocketAddrV6;
using pal::unix::cvt;
using pal::unix::cvt_r;

// The address conversions pass these sizes to the kernel as lengths, and socket_addr_from_c copies
// both address types out of the larger storage.
static_assert(sizeof(::sockaddr_in) == 16 && sizeof(::sockaddr_in6) == 28);
static_assert(sizeof(::sockaddr_storage) == 128);
static_assert(sizeof(::linger) == 8 && sizeof(::timeval) == 16);

namespace {

io::Result<void> done(io::Result<int> r) {
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  return Ok();
}
// The cast to unsigned holds because cvt has already turned the -1 of a failed call into an error.
io::Result<usize> bytes(io::Result<isize> r) {
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  return Ok(static_cast<usize>(std::move(r).unwrap_unchecked()));
}
// Limits a single send to READ_LIMIT; a longer buffer is sent in part, and the returned count
// tells the caller where to go on.
usize cap_len(usize n) { return n < fd::unix::READ_LIMIT ? n : fd::unix::READ_LIMIT; }

constexpr io::SimpleMessage INVALID_ARGUMENT_MSG{io::ErrorKind::InvalidInput, "invalid argument"};
constexpr io::SimpleMessage TIMED_OUT_MSG{io::ErrorKind::TimedOut, "connection timed out"};
constexpr io::SimpleMessage NO_ERROR_AFTER_HUP_MSG{io::ErrorKind::Uncategorized, "no error set after POLLHUP"};

}  // namespace

CAddr socket_addr_to_c(const SocketAddr& a) {
  CAddr c;
  // Clears the padding of sockaddr_in as well, so no stack bytes reach the kernel.
  std::memset(&c.repr, 0, sizeof c.repr);
  if (a.is_ipv4()) {
    const SocketAddrV4& v = a.v4_unchecked();
    c.repr.v4.sin_family = AF_INET;
    c.repr.v4.sin_port = htons(v.port());
    std::memcpy(&c.repr.v4.sin_addr, v.ip().octets_ptr(), 4);
    c.len = sizeof(::sockaddr_in);
  } else {
    const SocketAddrV6& v = a.v6_unchecked();
    c.repr.v6.sin6_family = AF_INET6;
    c.repr.v6.sin6_port = htons(v.port());
    c.repr.v6.sin6_flowinfo = v.flowinfo();
    std::memcpy(&c.repr.v6.sin6_addr, v.ip().octets_ptr(), 16);
    c.repr.v6.sin6_scope_id = v.scope_id();
    c.len = sizeof(::sockaddr_in6);
  }
  return c;
}

// A known family with too short a length is a broken promise by the caller and panics; a family
// other than IPv4 or IPv6 is an ordinary InvalidInput error.
io::Result<SocketAddr> socket_addr_from_c(const ::sockaddr_storage* storage, usize len) {
  switch (storage->ss_family) {
    case AF_INET: {
      if (len < sizeof(::sockaddr_in)) panicking::panic("assertion failed: len >= size_of::<c::sockaddr_in>()");
      ::sockaddr_in in;
      // Copying into a local of the right type avoids reading the storage through a pointer to
      // another type.
      std::memcpy(&in, storage, sizeof in);
      const u8* o = reinterpret_cast<const u8*>(&in.sin_addr);
      return Ok(SocketAddr(SocketAddrV4(Ipv4Addr(o[0], o[1], o[2], o[3]), ntohs(in.sin_port))));
    }
    case AF_INET6: {
      if (len < sizeof(::sockaddr_in6)) panicking::panic("assertion failed: len >= size_of::<c::sockaddr_in6>()");
      ::sockaddr_in6 in;
      std::memcpy(&in, storage, sizeof in);
      ktl::net::Array<u8, 16> o;
      std::memcpy(o.data, &in.sin6_addr, 16);
      return Ok(SocketAddr(SocketAddrV6(Ipv6Addr(o), ntohs(in.sin6_port), in.sin6_flowinfo, in.sin6_scope_id)));
    }
    default:
      return Err(io::Error(io::ConstError(INVALID_ARGUMENT_MSG)));
  }
}

io::Result<Socket> Socket::new_raw(int family, int ty) {
  // Setting close-on-exec in the same call leaves no moment in which another thread's fork and
  // exec could inherit the descriptor.
  io::Result<int> r = cvt(::socket(family, ty | SOCK_CLOEXEC, 0));
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  return Ok(Socket::from_raw_fd(std::move(r).unwrap_unchecked()));
}

io::Result<Socket> Socket::new_for(const SocketAddr& a, int ty) {
  return new_raw(a.is_ipv4() ? AF_INET : AF_INET6, ty);
}

io::Result<std::pair<Socket, Socket>> Socket::new_pair(int family, int ty) {
  int fds[2] = {-1, -1};
  io::Result<int> r = cvt(::socketpair(family, ty | SOCK_CLOEXEC, 0, fds));
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  // Each descriptor gets its owner before the other is checked, so a -1
  // panic still closes the valid one.
  if (fds[0] == -1) {
    if (fds[1] != -1) ::close(fds[1]);
    panicking::panic("fd != -1", Location::caller());
  }
  Socket a = Socket::from_raw_fd(fds[0]);
  Socket b = Socket::from_raw_fd(fds[1]);
  return Ok(std::pair<Socket, Socket>(std::move(a), std::move(b)));
}

// Retries after a signal until the connection is made or fails for another reason; connect_once
// below hands EINTR to its caller instead.
io::Result<void> Socket::connect(const ::sockaddr* addr, ::socklen_t len) const {
  for (;;) {
    if (::connect(as_raw_fd(), addr, len) == 0) return Ok();
    int e = errno;
    if (e == EINTR) continue;
    // An interrupted attempt that went on to complete.
    if (e == EISCONN) return Ok();
    return Err(io::Error::from_raw_os_error(e));
  }
}

io::Result<void> Socket::connect_retrying(const ::sockaddr* addr, ::socklen_t len) const {
  return done(cvt_r([&] { return ::connect(as_raw_fd(), addr, len); }));
}

io::Result<void> Socket::connect_once(const ::sockaddr* addr, ::socklen_t len) const {
  return done(cvt(::connect(as_raw_fd(), addr, len)));
}

// Starts the connection in nonblocking mode, then waits with poll for the socket to become
// writable. The deadline is measured from after the connect call, and each turn of the loop works
// out the remaining time afresh, so signals and early wakeups do not extend it.
io::Result<void> Socket::connect_timeout(const SocketAddr& a, Duration timeout) const {
  KTL_TRY(set_nonblocking(true));
  CAddr c = socket_addr_to_c(a);
  io::Result<int> r = cvt(::connect(as_raw_fd(), c.repr.as_ptr(), c.len));
  // Back to blocking before anything else; its failure wins.
  KTL_TRY(set_nonblocking(false));
  if (r.is_ok()) return Ok();
  {
    io::Error e = std::move(r).unwrap_err_unchecked();
    // EINPROGRESS means the attempt is under way; any other error is final.
    if (e.raw_os_error() != Some(EINPROGRESS)) return Err(std::move(e));
  }
  // Checked only once the attempt is pending, so a connection that completes at once succeeds even
  // with a zero timeout.
  if (timeout.is_zero()) return Err(io::Error(io::Error::ZERO_TIMEOUT));
  time::Instant start = time::Instant::now();
  ::pollfd pfd{as_raw_fd(), POLLOUT, 0};
  for (;;) {
    Duration elapsed = start.elapsed();
    if (elapsed >= timeout) return Err(io::Error(io::ConstError(TIMED_OUT_MSG)));
    Duration remaining = timeout - elapsed;
    u64 ms;
    // Whole seconds and leftover milliseconds are added up: 1.5 s gives 1500. A sum too large for
    // 64 bits becomes the largest value, which is cut to fit an int below.
    if (__builtin_mul_overflow(remaining.as_secs(), u64(1000), &ms) ||
        __builtin_add_overflow(ms, u64(remaining.subsec_nanos() / 1'000'000), &ms))
      ms = ~u64(0);
    // A remainder under a millisecond rounds down to 0, and poll would then return at once and
    // make the loop spin.
    if (ms == 0) ms = 1;
    // poll takes an int, so a longer wait is split: when the capped wait ends, the loop measures
    // again and polls for the rest.
    int wait = ms > u64(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(ms);
    int n = ::poll(&pfd, 1, wait);
    if (n == -1) {
      int e = errno;
      if (e == EINTR) continue;
      return Err(io::Error::from_raw_os_error(e));
    }
    // poll ran out of time; the elapsed check at the top decides whether the whole timeout has
    // passed.
    if (n == 0) continue;
    // Writable alone is not success: a refused connection also wakes poll, with these bits set,
    // and the reason is in SO_ERROR.
    if (pfd.revents & (POLLHUP | POLLERR)) {
      io::Result<Option<io::Error>> pending = take_error();
      if (pending.is_err()) return Err(std::move(pending).unwrap_err_unchecked());
      Option<io::Error> e = std::move(pending).unwrap_unchecked();
      if (e.is_some()) return Err(std::move(e).unwrap_unchecked());
      return Err(io::Error(io::ConstError(NO_ERROR_AFTER_HUP_MSG)));
    }
    return Ok();
  }
}

io::Result<void> Socket::bind(const ::sockaddr* addr, ::socklen_t len) const {
  return done(cvt(::bind(as_raw_fd(), addr, len)));
}

io::Result<void> Socket::listen(int backlog) const { return done(cvt(::listen(as_raw_fd(), backlog))); }

io::Result<Socket> Socket::accept(::sockaddr* storage, ::socklen_t* len) const {
  // accept4 is retried on a signal, and the new socket is close-on-exec from the start, since that
  // flag is not inherited from the listener.
  io::Result<int> r = cvt_r([&] { return ::accept4(as_raw_fd(), storage, len, SOCK_CLOEXEC); });
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  return Ok(Socket::from_raw_fd(std::move(r).unwrap_unchecked()));
}

io::Result<Socket> Socket::duplicate() const {
  io::Result<FileDesc> r = fd_.duplicate();
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  return Ok(Socket(std::move(r).unwrap_unchecked()));
}

io::Result<usize> Socket::recv_with_flags(Slice<u8> buf, int flags) const {
  return bytes(cvt(::recv(as_raw_fd(), buf.as_ptr(), buf.len(), flags)));
}

io::Result<void> Socket::read_buf(io::BorrowedCursor cursor) const {
  io::Result<isize> r = cvt(::recv(as_raw_fd(), cursor.as_mut_ptr(), cursor.capacity(), 0));
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  // Only the bytes received count as filled; on an error the cursor has not moved, and a return of
  // 0 leaves it where it was.
  cursor.advance(static_cast<usize>(std::move(r).unwrap_unchecked()));
  return Ok();
}

io::Result<usize> Socket::write(Slice<const u8> buf) const {
  // MSG_NOSIGNAL makes a send to a closed peer return EPIPE instead of raising SIGPIPE, which by
  // default ends the process.
  return bytes(cvt(::send(as_raw_fd(), buf.as_ptr(), cap_len(buf.len()), MSG_NOSIGNAL)));
}

io::Result<usize> Socket::write_vectored(Slice<const io::IoSlice> bufs) const {
  ::msghdr msg{};
  // IoSlice has iovec's layout.
  msg.msg_iov = const_cast<::iovec*>(reinterpret_cast<const ::iovec*>(bufs.as_ptr()));
  msg.msg_iovlen = bufs.len() < 1024 ? bufs.len() : 1024;
  return bytes(cvt(::sendmsg(as_raw_fd(), &msg, MSG_NOSIGNAL)));
}

io::Result<usize> Socket::recv_from_raw(Slice<u8> buf, int flags, ::sockaddr* storage, ::socklen_t* len) const {
  return bytes(cvt(::recvfrom(as_raw_fd(), buf.as_ptr(), buf.len(), flags, storage, len)));
}

namespace {
io::Result<std::pair<usize, SocketAddr>> recv_from_flags(const Socket& s, Slice<u8> buf, int flags) {
  ::sockaddr_storage storage;
  // Zeroed storage has family AF_UNSPEC, so if the kernel writes no address the conversion returns
  // InvalidInput rather than reading garbage.
  std::memset(&storage, 0, sizeof storage);
  ::socklen_t len = sizeof storage;
  usize n = KTL_TRY(s.recv_from_raw(buf, flags, reinterpret_cast<::sockaddr*>(&storage), &len));
  SocketAddr from = KTL_TRY(socket_addr_from_c(&storage, len));
  return Ok(std::pair<usize, SocketAddr>(n, from));
}
}  // namespace

io::Result<std::pair<usize, SocketAddr>> Socket::recv_from(Slice<u8> buf) const {
  return recv_from_flags(*this, buf, 0);
}
io::Result<std::pair<usize, SocketAddr>> Socket::peek_from(Slice<u8> buf) const {
  // MSG_PEEK leaves the data queued, so the next recv_from returns it again.
  return recv_from_flags(*this, buf, MSG_PEEK);
}

io::Result<usize> Socket::send_to(Slice<const u8> buf, const ::sockaddr* addr, ::socklen_t len) const {
  return bytes(cvt(::sendto(as_raw_fd(), buf.as_ptr(), cap_len(buf.len()), MSG_NOSIGNAL, addr, len)));
}

io::Result<usize> Socket::recv_msg(::msghdr* msg, int flags) const {
  return bytes(cvt(::recvmsg(as_raw_fd(), msg, flags)));
}

io::Result<usize> Socket::send_msg(const ::msghdr* msg, int flags) const {
  // The caller's flags are used alone; MSG_NOSIGNAL is added in write and send_to, not here.
  return bytes(cvt(::sendmsg(as_raw_fd(), msg, flags)));
}

io::Result<void> Socket::socket_addr_raw(::sockaddr* storage, ::socklen_t* len) const {
  return done(cvt(::getsockname(as_raw_fd(), storage, len)));
}
io::Result<void> Socket::peer_addr_raw(::sockaddr* storage, ::socklen_t* len) const {
  return done(cvt(::getpeername(as_raw_fd(), storage, len)));
}

io::Result<SocketAddr> Socket::socket_addr() const {
  ::sockaddr_storage storage;
  std::memset(&storage, 0, sizeof storage);
  ::socklen_t len = sizeof storage;
  KTL_TRY(socket_addr_raw(reinterpret_cast<::sockaddr*>(&storage), &len));
  return socket_addr_from_c(&storage, len);
}

io::Result<SocketAddr> Socket::peer_addr() const {
  ::sockaddr_storage storage;
  std::memset(&storage, 0, sizeof storage);
  ::socklen_t len = sizeof storage;
  KTL_TRY(peer_addr_raw(reinterpret_cast<::sockaddr*>(&storage), &len));
  return socket_addr_from_c(&storage, len);
}

io::Result<void> Socket::set_raw(int level, int name, const void* value, ::socklen_t len) const {
  return done(cvt(::setsockopt(as_raw_fd(), level, name, value, len)));
}

io::Result<::socklen_t> Socket::get_raw(int level, int name, void* value, ::socklen_t len) const {
  // len goes in as the size of the buffer and comes back as the number of bytes the kernel wrote.
  KTL_TRY(done(cvt(::getsockopt(as_raw_fd(), level, name, value, &len))));
  return Ok(len);
}

io::Result<void> Socket::set_int(int level, int name, int value) const {
  return set_raw(level, name, &value, sizeof value);
}

io::Result<int> Socket::get_int(int level, int name) const {
  int v = 0;
  KTL_TRY(get_raw(level, name, &v, sizeof v));
  return Ok(v);
}

io::Result<bool> Socket::get_bool(int level, int name) const {
  int v = KTL_TRY(get_int(level, name));
  return Ok(v != 0);
}

// None sends an all-zero timeval, which the kernel takes as no timeout. A zero Duration is
// refused, as it would mean the same. 1.5 s becomes 1 s and 500000 us, and 200 ns is raised to 1
// us.
io::Result<void> Socket::set_timeout(Option<Duration> d, int kind) const {
  ::timeval t{0, 0};
  if (d.is_some()) {
    Duration v = d.unwrap_unchecked();
    if (v.is_zero()) return Err(io::Error(io::Error::ZERO_TIMEOUT));
    u64 secs = v.as_secs();
    // tv_sec is signed, so larger second counts stop at its maximum instead of turning negative.
    t.tv_sec = secs > u64(std::numeric_limits<i64>::max()) ? std::numeric_limits<i64>::max() : i64(secs);
    t.tv_usec = v.subsec_micros();
    // Below a microsecond still means a timeout, not "none".
    if (t.tv_sec == 0 && t.tv_usec == 0) t.tv_usec = 1;
  }
  return set_raw(SOL_SOCKET, kind, &t, sizeof t);
}

io::Result<Option<Duration>> Socket::timeout(int kind) const {
  ::timeval t{0, 0};
  KTL_TRY(get_raw(SOL_SOCKET, kind, &t, sizeof t));
  if (t.tv_sec == 0 && t.tv_usec == 0) return Ok(Option<Duration>(None));
  // Microseconds stay below a million, so the product in nanoseconds fits in 32 bits: 500000 gives
  // 500000000.
  return Ok(Option<Duration>(Duration(u64(t.tv_sec), u32(t.tv_usec) * 1000)));
}

io::Result<void> Socket::shutdown(ktl::net::Shutdown how) const {
  // The cast below passes the enum value straight to the kernel, so it relies on these constants.
  static_assert(SHUT_RD == 0 && SHUT_WR == 1 && SHUT_RDWR == 2);
  return done(cvt(::shutdown(as_raw_fd(), static_cast<int>(how))));
}

io::Result<void> Socket::set_linger(Option<Duration> d) const {
  ::linger l{0, 0};
  if (d.is_some()) {
    // Some(zero) differs from None: lingering is on with no wait, and closing a TCP connection
    // then resets it. Fractions are dropped, so 2.9 s lingers for 2.
    l.l_onoff = 1;
    l.l_linger = static_cast<int>(static_cast<u32>(d.unwrap_unchecked().as_secs()));
  }
  return set_raw(SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

io::Result<Option<Duration>> Socket::linger() const {
  ::linger l{0, 0};
  KTL_TRY(get_raw(SOL_SOCKET, SO_LINGER, &l, sizeof l));
  if (l.l_onoff == 0) return Ok(Option<Duration>(None));
  return Ok(Option<Duration>(Duration::from_secs(u64(u32(l.l_linger)))));
}

io::Result<void> Socket::set_deferaccept(Duration d) const {
  u64 secs = d.as_secs();
  // Whole seconds only, held to the int maximum. The kernel turns the value into a number of
  // retransmissions, so deferaccept may read back a different duration.
  int v = secs > u64(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(secs);
  return set_int(IPPROTO_TCP, TCP_DEFER_ACCEPT, v);
}

io::Result<Duration> Socket::deferaccept() const {
  int v = KTL_TRY(get_int(IPPROTO_TCP, TCP_DEFER_ACCEPT));
  return Ok(Duration::from_secs(u64(u32(v))));
}

io::Result<Option<io::Error>> Socket::take_error() const {
  // Reading SO_ERROR also clears it in the kernel, so an error is reported by one call and the
  // next finds none.
  int code = KTL_TRY(get_int(SOL_SOCKET, SO_ERROR));
  if (code == 0) return Ok(Option<io::Error>(None));
  return Ok(Option<io::Error>(io::Error::from_raw_os_error(code)));
}

io::Result<PeerCred> Socket::peer_cred() const {
  // Pre-filled so that a short answer is not read as root's.
  ::ucred c{1, 1, 1};
  ::socklen_t len = sizeof c;
  static_assert(sizeof c == 12);
  int r = ::getsockopt(as_raw_fd(), SOL_SOCKET, SO_PEERCRED, &c, &len);
  if (r != 0) return Err(io::Error::last_os_error());
  if (len != sizeof c)
    return Err(io::Error(KTL_CONST_IO_ERROR(io::ErrorKind::InvalidData, "short SO_PEERCRED answer")));
  return Ok(PeerCred{c.pid, c.uid, c.gid});
}

}  // namespace ktl::sys::net

namespace ktl::net {

LookupHost::~LookupHost() {
  // Frees from the head, not from cur_, because next moves cur_ along while the whole list stays
  // allocated.
  if (head_ != nullptr) ::freeaddrinfo(head_);
}

Option<SocketAddr> LookupHost::next() {
  while (cur_ != nullptr) {
    ::addrinfo* e = cur_;
    cur_ = e->ai_next;
    if (e->ai_family != AF_INET && e->ai_family != AF_INET6) continue;
    ::sockaddr_storage storage;
    std::memset(&storage, 0, sizeof storage);
    usize len = e->ai_addrlen < sizeof storage ? e->ai_addrlen : sizeof storage;
    std::memcpy(&storage, e->ai_addr, len);
    io::Result<SocketAddr> a = sys::net::socket_addr_from_c(&storage, len);
    if (a.is_err()) continue;
    SocketAddr out = a.ok_ref();
    out.set_port(port_);
    return out;
  }
  return None;
}

namespace {
// glibc before 2.26 reads /etc/resolv.conf only once per process.
bool glibc_before_2_26() {
  // Major and minor are compared as numbers, not text: "2.9" counts as older than 2.26, while
  // "2.31" does not.
  const char* v = ::gnu_get_libc_version();
  unsigned major = 0, minor = 0;
  while (*v >= '0' && *v <= '9') major = major * 10 + unsigned(*v++ - '0');
  if (*v == '.') ++v;
  while (*v >= '0' && *v <= '9') minor = minor * 10 + unsigned(*v++ - '0');
  return major < 2 || (major == 2 && minor < 26);
}
}  // namespace

io::Result<LookupHost> LookupHost::lookup(Slice<const u8> host, u16 port) {
  return sys::pal::common::run_with_cstr(host, [&](const ffi::CStr& c) -> io::Result<LookupHost> {
    ::addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_STREAM;
    ::addrinfo* res = nullptr;
    int code = ::getaddrinfo(c.as_ptr(), nullptr, &hints, &res);
    if (code == 0) return Ok(LookupHost(res, port));
    // errno is read before res_init can change it.
    int saved_errno = errno;
    if (glibc_before_2_26()) (void)::res_init();
    if (code == EAI_SYSTEM) return Err(io::Error::from_raw_os_error(saved_errno));
    const char* detail = ::gai_strerror(code);
    String msg = String::from("failed to lookup address information: ");
    CowStr d = String::from_utf8_lossy(Slice<const u8>(reinterpret_cast<const u8*>(detail), ::strlen(detail)));
    msg.push_str(d.as_str());
    return Err(io::Error(io::ErrorKind::Uncategorized, std::move(msg)));
  });
}

}  // namespace ktl::net

namespace ktl::sys::net {

io::Result<Vec<u8>> hostname() {
  long max = ::sysconf(_SC_HOST_NAME_MAX);
  // One byte is added for the terminator: a limit of 64 gives 65. If the limit is unknown, 256 is
  // a first try that the loop can enlarge.
  usize size = max == -1 ? 256 : usize(max) + 1;
  for (;;) {
    Vec<u8> buf;
    if (buf.try_reserve_exact(size).is_err()) return Err(io::Error(io::ErrorKind::OutOfMemory));
    char* p = reinterpret_cast<char*>(buf.as_mut_ptr());
    if (::gethostname(p, size) == 0) {
      usize n = ::strnlen(p, size);
      // With no terminator inside the buffer, the name may have been cut, so it is tried again
      // with more room. The length set below leaves the terminator out.
      if (n < size) {
        buf.set_len(n);
        return Ok(std::move(buf));
      }
    } else {
      int e = errno;
      // These two errors mean the buffer was too small and lead to a larger one; others are
      // returned.
      if (e != ENAMETOOLONG && e != EINVAL) return Err(io::Error::from_raw_os_error(e));
    }
    size = 2 * size > 8 ? 2 * size : 8;
  }
}

}  // namespace ktl::sys::net
