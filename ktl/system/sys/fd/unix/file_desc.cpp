#include "ktl/system/sys/fd/unix/file_desc.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "ktl/system/sys/pal/unix/cvt.hpp"

namespace ktl::sys::fd::unix {

using pal::unix::cvt;

namespace {
usize cap_len(usize n) { return n < READ_LIMIT ? n : READ_LIMIT; }
int cap_iov(usize n) { return static_cast<int>(n < max_iov() ? n : max_iov()); }
io::Result<usize> bytes(io::Result<isize> r) {
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  return Ok(static_cast<usize>(std::move(r).unwrap_unchecked()));
}
io::Result<void> done(io::Result<int> r) {
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  return Ok();
}
static_assert(sizeof(io::IoSliceMut) == sizeof(::iovec));
const ::iovec* iov(const io::IoSliceMut* p) { return reinterpret_cast<const ::iovec*>(p); }
const ::iovec* iov(const io::IoSlice* p) { return reinterpret_cast<const ::iovec*>(p); }
}  // namespace

io::Result<usize> FileDesc::read(Slice<u8> buf) const {
  return bytes(cvt(::read(as_raw_fd(), buf.as_ptr(), cap_len(buf.len()))));
}

io::Result<usize> FileDesc::read_vectored(Slice<io::IoSliceMut> bufs) const {
  return bytes(cvt(::readv(as_raw_fd(), iov(bufs.as_ptr()), cap_iov(bufs.len()))));
}

io::Result<usize> FileDesc::read_at(Slice<u8> buf, u64 offset) const {
  return bytes(cvt(::pread64(as_raw_fd(), buf.as_ptr(), cap_len(buf.len()), static_cast<i64>(offset))));
}

io::Result<usize> FileDesc::read_vectored_at(Slice<io::IoSliceMut> bufs, u64 offset) const {
  return bytes(
      cvt(::preadv(as_raw_fd(), iov(bufs.as_ptr()), cap_iov(bufs.len()), static_cast<i64>(offset))));
}

io::Result<usize> FileDesc::read_to_end(Vec<u8>& buf) const {
  usize start = buf.len();
  for (;;) {
    if (buf.spare_capacity() == 0) {
      // Amortised growth; a failed reservation is an OutOfMemory error.
      auto reserved = buf.try_reserve(32);
      if (reserved.is_err()) return Err(io::Error(reserved.err_ref()));
    }
    u8* spare = buf.spare_ptr();
    usize room = cap_len(buf.spare_capacity());
    io::Result<isize> r = pal::unix::cvt_r([&] { return ::read(as_raw_fd(), spare, room); });
    if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
    isize n = std::move(r).unwrap_unchecked();
    if (n == 0) return Ok(buf.len() - start);
    buf.set_len(buf.len() + static_cast<usize>(n));
  }
}

io::Result<usize> FileDesc::write(Slice<const u8> buf) const {
  return bytes(cvt(::write(as_raw_fd(), buf.as_ptr(), cap_len(buf.len()))));
}

io::Result<usize> FileDesc::write_vectored(Slice<const io::IoSlice> bufs) const {
  return bytes(cvt(::writev(as_raw_fd(), iov(bufs.as_ptr()), cap_iov(bufs.len()))));
}

io::Result<usize> FileDesc::write_at(Slice<const u8> buf, u64 offset) const {
  return bytes(
      cvt(::pwrite64(as_raw_fd(), buf.as_ptr(), cap_len(buf.len()), static_cast<i64>(offset))));
}

io::Result<usize> FileDesc::write_vectored_at(Slice<const io::IoSlice> bufs, u64 offset) const {
  return bytes(
      cvt(::pwritev(as_raw_fd(), iov(bufs.as_ptr()), cap_iov(bufs.len()), static_cast<i64>(offset))));
}

io::Result<void> FileDesc::set_cloexec() const {
  io::Result<int> prev = cvt(::fcntl(as_raw_fd(), F_GETFD));
  if (prev.is_err()) return Err(std::move(prev).unwrap_err_unchecked());
  int flags = std::move(prev).unwrap_unchecked();
  int next = flags | FD_CLOEXEC;
  if (next != flags) return done(cvt(::fcntl(as_raw_fd(), F_SETFD, next)));
  return Ok();
}

io::Result<void> FileDesc::set_nonblocking(bool nonblocking) const {
  int v = nonblocking ? 1 : 0;
  static_assert(FIONBIO == 0x5421);
  return done(cvt(::ioctl(as_raw_fd(), FIONBIO, &v)));
}

io::Result<FileDesc> FileDesc::duplicate() const {
  io::Result<ktl::os::fd::OwnedFd> r = fd_.try_clone();
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  return Ok(FileDesc(std::move(r).unwrap_unchecked()));
}

}  // namespace ktl::sys::fd::unix
