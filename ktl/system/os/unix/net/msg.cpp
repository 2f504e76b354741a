/*
 * Translates between the library's buffer and address types and the kernel's msghdr. The msghdr
 * only points at the name, data and control areas, so these must stay alive through the call.
 * SocketAncillary carries state both ways: a receive offers its full capacity and stores the
 * resulting length, while a send passes only the used bytes.
 */
#include "ktl/system/os/unix/net/msg.hpp"

#include <cstring>

namespace ktl::os::unix::net::detail {

namespace {
::sockaddr_un zeroed() {
  ::sockaddr_un a;
  std::memset(&a, 0, sizeof a);
  return a;
}
}  // namespace

io::Result<Received> recv_with_ancillary(const sys::net::Socket& s, Slice<io::IoSliceMut> bufs,
                                         SocketAncillary& ancillary) {
  ::sockaddr_un name = zeroed();
  ::msghdr msg;
  std::memset(&msg, 0, sizeof msg);
  msg.msg_name = &name;
  msg.msg_namelen = sizeof name;
  // The cast relies on IoSliceMut having the layout of iovec.
  msg.msg_iov = reinterpret_cast<::iovec*>(bufs.as_ptr());
  msg.msg_iovlen = bufs.len();
  if (ancillary.capacity() != 0) {
    msg.msg_control = ancillary.buffer_ptr();
    msg.msg_controllen = ancillary.capacity();
  }
  // Received descriptors are close-on-exec from the start.
  usize n = KTL_TRY(s.recv_msg(&msg, MSG_CMSG_CLOEXEC));
  // The kernel has replaced msg_controllen with the bytes it wrote, 0 if there was no control
  // data. A failed receive returns earlier and leaves the previous length and flag.
  ancillary.set_len(msg.msg_controllen);
  ancillary.set_truncated((msg.msg_flags & MSG_CTRUNC) != 0);
  SocketAddr from = KTL_TRY(SocketAddr::from_parts(name, msg.msg_namelen));
  // A 10-byte datagram read into 4 bytes of buffers gives count 4 and truncated true; the other 6
  // bytes are lost.
  return Ok(Received{n, (msg.msg_flags & MSG_TRUNC) != 0, from});
}

io::Result<usize> send_with_ancillary(const sys::net::Socket& s, Slice<const io::IoSlice> bufs,
                                      SocketAncillary& ancillary, const SocketAddr* to) {
  ::msghdr msg;
  std::memset(&msg, 0, sizeof msg);
  ::sockaddr_un name;
  if (to != nullptr) {
    name = to->as_raw();
    msg.msg_name = &name;
    msg.msg_namelen = to->raw_len();
  }
  // msghdr has no const fields, but sendmsg only reads the data, so dropping const does not lead
  // to a write.
  msg.msg_iov = const_cast<::iovec*>(reinterpret_cast<const ::iovec*>(bufs.as_ptr()));
  msg.msg_iovlen = bufs.len();
  if (ancillary.len() != 0) {
    msg.msg_control = ancillary.buffer_ptr();
    msg.msg_controllen = ancillary.len();
  }
  ancillary.set_truncated(false);
  // MSG_NOSIGNAL as for every other send: a closed peer is EPIPE.
  return s.send_msg(&msg, MSG_NOSIGNAL);
}

// SO_PEERCRED reports the credentials recorded when the connection or pair was made, not the
// peer's current ones.
io::Result<UCred> peer_cred(const sys::net::Socket& s) {
  sys::net::PeerCred c = KTL_TRY(s.peer_cred());
  return Ok(UCred{c.uid, c.gid, Some(c.pid)});
}

io::Result<SocketAddr> local_addr(const sys::net::Socket& s) {
  ::sockaddr_un a = zeroed();
  ::socklen_t len = sizeof a;
  KTL_TRY(s.socket_addr_raw(reinterpret_cast<::sockaddr*>(&a), &len));
  return SocketAddr::from_parts(a, len);
}

io::Result<SocketAddr> peer_addr(const sys::net::Socket& s) {
  ::sockaddr_un a = zeroed();
  ::socklen_t len = sizeof a;
  KTL_TRY(s.peer_addr_raw(reinterpret_cast<::sockaddr*>(&a), &len));
  return SocketAddr::from_parts(a, len);
}

}  // namespace ktl::os::unix::net::detail
