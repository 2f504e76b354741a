// Ancillary data of Unix-domain sockets over a caller's control buffer:
// descriptors (SCM_RIGHTS) and credentials (SCM_CREDENTIALS).
//
//   using namespace ktl::os::unix::net;
//   alignas(8) ktl::u8 space[64];
//   SocketAncillary anc{ktl::Slice<ktl::u8>(space)};
//   int fds[] = {file_fd};
//   anc.add_fds(ktl::Slice<const int>(fds));        // false when it does not fit
//   stream.send_vectored_with_ancillary(bufs, anc);
//   ...
//   Messages m = anc.messages();
//   for (auto r = m.next(); r.is_some(); r = m.next()) { /* ScmRights / ScmCredentials */ }
#pragma once
#include <sys/socket.h>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/str/iter.hpp"
#include "ktl/system/os/fd/raw.hpp"

#undef unix  // GNU mode predefines it; the namespace needs the name.

namespace ktl::os::unix::net {

// The control-message layout of Linux x86-64: a 16-byte header (length,
// level, type), data after it, messages at 8-byte-aligned offsets.
inline constexpr usize CMSG_HEADER = 16;
constexpr usize cmsg_align(usize n) { return (n + 7) & ~usize(7); }
constexpr usize cmsg_len(usize n) { return CMSG_HEADER + n; }
constexpr usize cmsg_space(usize n) { return CMSG_HEADER + cmsg_align(n); }

// One sender's credentials: pid, uid, gid (12 bytes, as struct ucred).
class KTL_API SocketCred {
 public:
  SocketCred() = default;
  // The three fields of struct ucred and their accessors. To send
  // credentials other than its own, a process needs privileges (CAP_SETUID,
  // CAP_SETGID, CAP_SYS_ADMIN); the kernel checks them on send.
  SocketCred(i32 pid, u32 uid, u32 gid) : pid_(pid), uid_(uid), gid_(gid) {}
  i32 get_pid() const { return pid_; }
  u32 get_uid() const { return uid_; }
  u32 get_gid() const { return gid_; }
  void set_pid(i32 v) { pid_ = v; }
  void set_uid(u32 v) { uid_ = v; }
  void set_gid(u32 v) { gid_ = v; }
  friend bool operator==(const SocketCred&, const SocketCred&) = default;

 private:
  i32 pid_ = 0;
  u32 uid_ = 0;
  u32 gid_ = 0;
};
static_assert(sizeof(SocketCred) == 12);

// The elements of one message's data, each read unaligned.
template <class T>
class KTL_API AncillaryIter {
 public:
  // Borrows `n` bytes at `p` (a partial trailing element is ignored); they
  // must outlive the iterator.
  AncillaryIter(const u8* p, usize n) : p_(p), end_(p + (n / sizeof(T)) * sizeof(T)) {}
  // The next element, copied out of the data; None after the last.
  Option<T> next() {
    if (p_ == end_) return None;
    T v;
    __builtin_memcpy(static_cast<void*>(&v), p_, sizeof(T));
    p_ += sizeof(T);
    return v;
  }
  // Elements left.
  usize len() const { return usize(end_ - p_) / sizeof(T); }
  // For range-for.
  ::ktl::detail::NextIterator<AncillaryIter, T> begin() { return ::ktl::detail::NextIterator<AncillaryIter, T>(this); }
  ::ktl::detail::IterEnd end() { return {}; }

 private:
  const u8* p_;
  const u8* end_;
};
// The items of an SCM_RIGHTS message (descriptors) and of SCM_CREDENTIALS (SocketCred).
using ScmRights = AncillaryIter<fd::RawFd>;
using ScmCredentials = AncillaryIter<SocketCred>;

// One recognised message: its kind and data.
class KTL_API AncillaryData {
 public:
  // The message types the library decodes.
  enum class Kind : u8 { ScmRights, ScmCredentials };
  // Borrows `len` bytes of message data at `data`.
  AncillaryData(Kind k, const u8* data, usize len) : kind_(k), data_(data), len_(len) {}
  // Which of scm_rights / scm_credentials applies.
  Kind kind() const { return kind_; }
  // The iterator of the kind; the caller has checked it.
  ScmRights scm_rights() const { return ScmRights(data_, len_); }
  ScmCredentials scm_credentials() const { return ScmCredentials(data_, len_); }

 private:
  Kind kind_;
  const u8* data_;
  usize len_;
};

// A message of another level or type.
struct AncillaryError {
  i32 cmsg_level;  // the unknown message's level
  i32 cmsg_type;  // the unknown message's type
  friend bool operator==(const AncillaryError&, const AncillaryError&) = default;
};

// The messages of the used part of a control buffer.
class KTL_API Messages {
 public:
  // Borrows the used part of a control buffer.
  explicit Messages(Slice<const u8> used) : buf_(used), next_(used.len() >= CMSG_HEADER ? 0 : used.len()) {}
  // The next message: its data (a truncated one cut to the buffer), or an
  // AncillaryError for an unknown level or type; None after the last or at
  // a malformed header.
  Option<Result<AncillaryData, AncillaryError>> next();
  // For range-for: each element is a Result.
  ::ktl::detail::NextIterator<Messages, Result<AncillaryData, AncillaryError>> begin() {
    return ::ktl::detail::NextIterator<Messages, Result<AncillaryData, AncillaryError>>(this);
  }
  // The end marker.
  ::ktl::detail::IterEnd end() { return {}; }

 private:
  Slice<const u8> buf_;
  usize next_;  // offset of the next header; buf_.len() when done
};

// Ancillary data for a Unix-domain socket, in a caller's buffer: descriptors and credentials
// to send, or what a receive brought; truncated() says some did not fit.
class KTL_API SocketAncillary {
 public:
  // Uses all of `buffer` as the control area.
  explicit SocketAncillary(Slice<u8> buffer) : buf_(buffer) {}
  usize capacity() const { return buf_.len(); }
  usize len() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  // Whether the kernel dropped control data at the last receive.
  bool truncated() const { return truncated_; }
  // Forgets every message and the truncated flag; descriptors received and
  // not yet taken out stay open (they are the caller's to close).
  void clear() {
    len_ = 0;
    truncated_ = false;
  }
  // The messages of buffer[0..len]; a length above the buffer panics as a
  // slice index failure.
  Messages messages(Location loc = Location::caller()) const { return Messages(Slice<const u8>(buf_).slice_to(len_, loc)); }
  // Appends one SCM_RIGHTS / SCM_CREDENTIALS message; false, with nothing
  // changed, when it does not fit.
  bool add_fds(Slice<const fd::RawFd> fds);
  bool add_creds(Slice<const SocketCred> creds);

  // For the send and receive calls.
  u8* buffer_ptr() const { return buf_.as_ptr(); }
  void set_len(usize n) { len_ = n; }
  void set_truncated(bool t) { truncated_ = t; }

 private:
  bool add(const void* data, usize count, usize size, int type);
  Slice<u8> buf_;
  usize len_ = 0;
  bool truncated_ = false;
};

}  // namespace ktl::os::unix::net

namespace ktl::fmt {
template <>
struct KTL_API Debug<os::unix::net::SocketCred> {
  static Result fmt(const os::unix::net::SocketCred& c, Formatter& f);
};
template <>
struct KTL_API Debug<os::unix::net::AncillaryError> {
  static Result fmt(const os::unix::net::AncillaryError& e, Formatter& f);
};
template <>
struct KTL_API Debug<os::unix::net::SocketAncillary> {
  static Result fmt(const os::unix::net::SocketAncillary& a, Formatter& f);
};
}  // namespace ktl::fmt
