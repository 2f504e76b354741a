// The sendmsg / recvmsg steps shared by Unix streams and datagrams.
#pragma once
#include "ktl/foundation/option.hpp"
#include "ktl/system/os/unix/net/addr.hpp"
#include "ktl/system/os/unix/net/ancillary.hpp"
#include "ktl/system/io/io_slice.hpp"
#include "ktl/system/internal/net/connection/socket.hpp"

#undef unix  // GNU mode predefines it; the namespace needs the name.

namespace ktl::os::unix::net::detail {

struct Received {
  usize count;
  bool truncated;  // MSG_TRUNC: the datagram was longer than the buffers
  SocketAddr from;
};

// recvmsg with MSG_CMSG_CLOEXEC into `bufs` and the whole control buffer;
// the ancillary length and truncation flag are updated.
KTL_API io::Result<Received> recv_with_ancillary(const sys::net::Socket& s, Slice<io::IoSliceMut> bufs,
                                                 SocketAncillary& ancillary);
// sendmsg of `bufs` and the used control data, to `to` when given.
KTL_API io::Result<usize> send_with_ancillary(const sys::net::Socket& s, Slice<const io::IoSlice> bufs,
                                              SocketAncillary& ancillary, const SocketAddr* to);

// The peer's credentials (SO_PEERCRED).
KTL_API io::Result<UCred> peer_cred(const sys::net::Socket& s);
// getsockname / getpeername into a zeroed sockaddr_un of 110 bytes.
KTL_API io::Result<SocketAddr> local_addr(const sys::net::Socket& s);
KTL_API io::Result<SocketAddr> peer_addr(const sys::net::Socket& s);

}  // namespace ktl::os::unix::net::detail
