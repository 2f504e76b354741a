#include "ktl/system/os/unix/net/addr.hpp"

#include <cstring>

#include "ktl/foundation/ascii/escape.hpp"
#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/foundation/fmt/format_string.hpp"

namespace ktl::os::unix::net {

namespace {
constexpr io::SimpleMessage INTERIOR_NUL_MSG{io::ErrorKind::InvalidInput, "paths must not contain interior null bytes"};
constexpr io::SimpleMessage PATH_TOO_LONG_MSG{io::ErrorKind::InvalidInput, "path must be shorter than SUN_LEN"};
constexpr io::SimpleMessage NAME_TOO_LONG_MSG{io::ErrorKind::InvalidInput,
                                              "abstract name must be shorter than SUN_LEN"};
constexpr io::SimpleMessage NOT_UNIX_MSG{io::ErrorKind::InvalidInput,
                                         "file descriptor did not correspond to a Unix socket"};

::sockaddr_un empty_record() {
  ::sockaddr_un a;
  // The zero fill is relied on later: it supplies the terminator after a path and the leading zero
  // of an abstract name.
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  return a;
}
}  // namespace

namespace detail {
io::Result<UnAddr> sockaddr_un(Slice<const u8> path) {
  UnAddr r{empty_record(), 0};
  // So an abstract name cannot be given as a path.
  if (path.len() != 0 && std::memchr(path.as_ptr(), 0, path.len()) != nullptr)
    return Err(io::Error(io::ConstError(INTERIOR_NUL_MSG)));
  // Refusing equality keeps a byte for the terminator: with Linux's 108-byte sun_path, 107 bytes
  // fit and 108 do not.
  if (path.len() >= sizeof r.addr.sun_path) return Err(io::Error(io::ConstError(PATH_TOO_LONG_MSG)));
  if (path.len() != 0) std::memcpy(r.addr.sun_path, path.as_ptr(), path.len());
  // The terminating zero counts, except for the empty (unnamed) path.
  r.len = ::socklen_t(SUN_PATH_OFFSET + path.len() + (path.len() != 0 ? 1 : 0));
  return Ok(r);
}
}  // namespace detail

io::Result<SocketAddr> SocketAddr::from_pathname(path::Path p) {
  detail::UnAddr r = KTL_TRY(detail::sockaddr_un(p.as_os_str().as_bytes()));
  return Ok(SocketAddr(r.addr, r.len));
}

// Zeros inside the name are allowed, because the length marks its end and no terminator is added.
// On Linux, where the path starts at offset 2, "ab" gives 2 + 1 + 2 = 5. An empty name still has
// its leading zero, so it differs from unnamed.
io::Result<SocketAddr> SocketAddr::from_abstract_name(Slice<const u8> name) {
  ::sockaddr_un a = empty_record();
  if (name.len() + 1 > sizeof a.sun_path) return Err(io::Error(io::ConstError(NAME_TOO_LONG_MSG)));
  if (name.len() != 0) std::memcpy(a.sun_path + 1, name.as_ptr(), name.len());
  return Ok(SocketAddr(a, ::socklen_t(SUN_PATH_OFFSET + 1 + name.len())));
}

io::Result<SocketAddr> SocketAddr::from_parts(const ::sockaddr_un& addr, ::socklen_t len) {
  // Some calls (recvfrom on an unbound peer, accept on some kernels)
  // report no address at all.
  if (len == 0) return Ok(SocketAddr(addr, ::socklen_t(SUN_PATH_OFFSET)));
  if (addr.sun_family != AF_UNIX) return Err(io::Error(io::ConstError(NOT_UNIX_MSG)));
  // The kernel counts a terminator it added past a full 108-byte sun_path:
  // 111 is the longest length that still describes this record.
  if (len > sizeof addr + 1) len = sizeof addr + 1;
  return Ok(SocketAddr(addr, len));
}

Option<path::Path> SocketAddr::as_pathname() const {
  if (path_len() == 0 || addr_.sun_path[0] == 0) return None;
  // The length counts the terminating zero, which is not part of the path.
  usize n = len_ - SUN_PATH_OFFSET - 1;
  if (n > sizeof addr_.sun_path) n = sizeof addr_.sun_path;
  return path::Path::from_bytes(Slice<const u8>(reinterpret_cast<const u8*>(addr_.sun_path), n));
}

Option<Slice<const u8>> SocketAddr::as_abstract_name() const {
  usize n = path_len();
  if (n == 0 || addr_.sun_path[0] != 0) return None;
  // Drops the leading zero marker, so the result is the name as given to from_abstract_name. It
  // points into this address and must not outlive it.
  return Slice<const u8>(reinterpret_cast<const u8*>(addr_.sun_path) + 1, n - 1);
}

// Equal lengths are tested first, so one path_len bounds the read on both sides. Bytes past the
// length are ignored.
bool operator==(const SocketAddr& a, const SocketAddr& b) {
  return a.len_ == b.len_ && std::memcmp(a.addr_.sun_path, b.addr_.sun_path, a.path_len()) == 0;
}

}  // namespace ktl::os::unix::net

namespace ktl::fmt {

Result Debug<os::unix::net::SocketAddr>::fmt(const os::unix::net::SocketAddr& a, Formatter& f) {
  Option<Slice<const u8>> name = a.as_abstract_name();
  if (name.is_some()) {
    // An abstract name can hold arbitrary bytes, so it is escaped before printing.
    ascii::EscapeAscii e = ascii::escape_ascii(name.unwrap_unchecked());
    return ktl::write(f, "{} (abstract)", e);
  }
  Option<path::Path> p = a.as_pathname();
  if (p.is_some()) {
    path::Path path = p.unwrap_unchecked();
    return ktl::write(f, "{:?} (pathname)", path);
  }
  // Reached when both readers returned none, which means there are no path bytes.
  return f.write_str("(unnamed)");
}

Result Debug<os::unix::net::UCred>::fmt(const os::unix::net::UCred& c, Formatter& f) {
  return f.debug_struct_field3_finish("UCred", "uid", c.uid, "gid", c.gid, "pid", c.pid);
}

}  // namespace ktl::fmt
