// The address of a Unix-domain socket: a pathname, an abstract name or
// unnamed, kept as the kernel's sockaddr_un and its length.
//
//   using ktl::os::unix::net::SocketAddr;
//   SocketAddr a = SocketAddr::from_pathname("/tmp/s").unwrap();
//   ktl::format("{:?}", a);                  // "/tmp/s" (pathname)
//   SocketAddr::from_pathname("");           // unnamed
//   SocketAddr b = SocketAddr::from_abstract_name(bytes).unwrap();   // a\x00b (abstract)
#pragma once
#include <sys/socket.h>
#include <sys/un.h>

#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/path.hpp"

#undef unix  // GNU mode predefines it; the namespace needs the name.

namespace ktl::os::unix::net {

// sockaddr_un: the 2-byte family, then 108 bytes of sun_path.
static_assert(sizeof(::sockaddr_un) == 110);
inline constexpr usize SUN_PATH_OFFSET = 2;

namespace detail {
struct UnAddr {
  ::sockaddr_un addr;
  ::socklen_t len;
};
// The record for a path's bytes: "paths must not contain interior null
// bytes" for a zero byte, "path must be shorter than SUN_LEN" from 108
// bytes on (both InvalidInput). An empty path gives the unnamed length 2.
KTL_API io::Result<UnAddr> sockaddr_un(Slice<const u8> path);
}  // namespace detail

// A Unix-domain socket address: unnamed, a path name, or an abstract name.
class KTL_API SocketAddr {
 public:
  // The address of `path`, with the errors of detail::sockaddr_un.
  static io::Result<SocketAddr> from_pathname(path::Path path);
  // An abstract name: any bytes, at most 107 ("abstract name must be
  // shorter than SUN_LEN" otherwise).
  static io::Result<SocketAddr> from_abstract_name(Slice<const u8> name);
  // From a kernel record: a length of 0 is taken as unnamed; a family
  // other than AF_UNIX gives "file descriptor did not correspond to a Unix
  // socket" (InvalidInput).
  static io::Result<SocketAddr> from_parts(const ::sockaddr_un& addr, ::socklen_t len);

  // True for an address with no name (an unbound or socketpair socket).
  bool is_unnamed() const { return path_len() == 0; }
  // sun_path before the terminating zero, for a pathname address.
  Option<path::Path> as_pathname() const;
  // sun_path after the leading zero, for an abstract address.
  Option<Slice<const u8>> as_abstract_name() const;

  // The kernel record, borrowed.
  const ::sockaddr_un& as_raw() const { return addr_; }
  // The length to hand back to the kernel: at most the record's 110 bytes
  // (a 108-byte path without a terminator is reported as 111).
  ::socklen_t raw_len() const { return len_ < sizeof addr_ ? len_ : ::socklen_t(sizeof addr_); }

  friend bool operator==(const SocketAddr& a, const SocketAddr& b);

 private:
  SocketAddr(const ::sockaddr_un& a, ::socklen_t len) : addr_(a), len_(len) {}
  // The used bytes of sun_path, within its 108.
  usize path_len() const {
    usize n = len_ > SUN_PATH_OFFSET ? len_ - SUN_PATH_OFFSET : 0;
    return n < sizeof addr_.sun_path ? n : sizeof addr_.sun_path;
  }
  ::sockaddr_un addr_;
  ::socklen_t len_;
};

// The credentials of a connected peer (SO_PEERCRED).
struct UCred {
  u32 uid;  // the peer's user id
  u32 gid;  // the peer's group id
  Option<i32> pid;  // the peer's process id (always present on Linux)
  friend bool operator==(const UCred&, const UCred&) = default;
};

}  // namespace ktl::os::unix::net

namespace ktl::fmt {
// (unnamed), ⟨escaped name⟩ (abstract), ⟨path's Debug⟩ (pathname).
template <>
struct KTL_API Debug<os::unix::net::SocketAddr> {
  static Result fmt(const os::unix::net::SocketAddr& a, Formatter& f);
};
// UCred { uid: .., gid: .., pid: Some(..) }
template <>
struct KTL_API Debug<os::unix::net::UCred> {
  static Result fmt(const os::unix::net::UCred& c, Formatter& f);
};
}  // namespace ktl::fmt
