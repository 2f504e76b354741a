#include "ktl/system/os/unix/net/ancillary.hpp"

#include <cstring>

#include "ktl/foundation/fmt/builders.hpp"

namespace ktl::os::unix::net {

namespace {
struct Header {
  u64 len;
  i32 level;
  i32 type;
};
static_assert(sizeof(Header) == CMSG_HEADER && sizeof(::cmsghdr) == CMSG_HEADER);
static_assert(SCM_RIGHTS == 1 && SCM_CREDENTIALS == 2 && SOL_SOCKET == 1);

Header header_at(const u8* p) {
  Header h;
  std::memcpy(&h, p, sizeof h);
  return h;
}

// The offset of the header after the one at `at` whose length is `len`, or
// `end` when no whole header fits before `end` (the buffer's bytes are
// anyone's: a length near 2^64 must not wrap the offset).
usize next_header(usize at, u64 len, usize end) {
  usize room = end - at;
  if (len > room) return end;
  usize following = at + cmsg_align(len);
  return following > at && following <= end && end - following >= CMSG_HEADER ? following : end;
}
}  // namespace

Option<Result<AncillaryData, AncillaryError>> Messages::next() {
  usize used = buf_.len();
  if (next_ + CMSG_HEADER > used) return None;
  const u8* base = buf_.as_ptr();
  usize at = next_;
  Header h = header_at(base + at);
  if (h.len < CMSG_HEADER) {
    // A header that does not cover itself ends the walk.
    next_ = used;
    return None;
  }
  // The data as far as the buffer holds it (a truncated receive may claim more).
  usize data_len = h.len - CMSG_HEADER;
  if (data_len > used - at - CMSG_HEADER) data_len = used - at - CMSG_HEADER;
  next_ = next_header(at, h.len, used);
  const u8* data = base + at + CMSG_HEADER;
  if (h.level == SOL_SOCKET && h.type == SCM_RIGHTS)
    return Result<AncillaryData, AncillaryError>(Ok(AncillaryData(AncillaryData::Kind::ScmRights, data, data_len)));
  if (h.level == SOL_SOCKET && h.type == SCM_CREDENTIALS)
    return Result<AncillaryData, AncillaryError>(
        Ok(AncillaryData(AncillaryData::Kind::ScmCredentials, data, data_len)));
  return Result<AncillaryData, AncillaryError>(Err(AncillaryError{h.level, h.type}));
}

bool SocketAncillary::add(const void* data, usize count, usize size, int type) {
  usize bytes;
  if (__builtin_mul_overflow(count, size, &bytes) || bytes > 0xFFFF'FFFFu) return false;
  usize new_len;
  if (__builtin_add_overflow(len_, cmsg_space(bytes), &new_len) || new_len > buf_.len()) return false;
  usize old_len = len_;
  u8* base = buf_.as_ptr();
  std::memset(base + old_len, 0, new_len - old_len);
  // The last header slot of the walk is the space just reserved.
  usize slot = new_len;  // none yet
  for (usize at = 0; at + CMSG_HEADER <= new_len;) {
    slot = at;
    Header h = header_at(base + at);
    if (h.len < CMSG_HEADER) break;
    usize following = next_header(at, h.len, new_len);
    if (following == new_len) break;
    at = following;
  }
  // A slot that cannot hold the message (a buffer left unaligned by the
  // kernel) is refused rather than written past.
  if (slot == new_len || slot + cmsg_len(bytes) > new_len) {
    std::memset(base + old_len, 0, new_len - old_len);
    return false;
  }
  Header h{cmsg_len(bytes), SOL_SOCKET, type};
  std::memcpy(base + slot, &h, sizeof h);
  if (bytes != 0) std::memcpy(base + slot + CMSG_HEADER, data, bytes);
  len_ = new_len;
  return true;
}

bool SocketAncillary::add_fds(Slice<const fd::RawFd> fds) {
  return add(fds.as_ptr(), fds.len(), sizeof(fd::RawFd), SCM_RIGHTS);
}

bool SocketAncillary::add_creds(Slice<const SocketCred> creds) {
  return add(creds.as_ptr(), creds.len(), sizeof(SocketCred), SCM_CREDENTIALS);
}

}  // namespace ktl::os::unix::net

namespace ktl::fmt {

Result Debug<os::unix::net::SocketCred>::fmt(const os::unix::net::SocketCred& c, Formatter& f) {
  i32 pid = c.get_pid();
  u32 uid = c.get_uid(), gid = c.get_gid();
  return f.debug_struct_field3_finish("SocketCred", "pid", pid, "uid", uid, "gid", gid);
}

Result Debug<os::unix::net::AncillaryError>::fmt(const os::unix::net::AncillaryError& e, Formatter& f) {
  return f.debug_struct_field2_finish("Unknown", "cmsg_level", e.cmsg_level, "cmsg_type", e.cmsg_type);
}

Result Debug<os::unix::net::SocketAncillary>::fmt(const os::unix::net::SocketAncillary& a, Formatter& f) {
  usize cap = a.capacity(), len = a.len();
  bool t = a.truncated();
  return f.debug_struct_field3_finish("SocketAncillary", "capacity", cap, "length", len, "truncated", t);
}

}  // namespace ktl::fmt
