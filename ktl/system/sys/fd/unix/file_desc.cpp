#include "ktl/system/internal/fd/unix/file_desc.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "ktl/system/io/read.hpp"
#include "ktl/system/sys/fd/unix/fd_stream.hpp"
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
static_assert(sizeof(io::IoSliceMut) == sizeof(::iovec) && alignof(io::IoSliceMut) == alignof(::iovec));
static_assert(sizeof(io::IoSlice) == sizeof(::iovec) && alignof(io::IoSlice) == alignof(::iovec));
static_assert(offsetof(io::detail::Iovec, iov_base) == offsetof(::iovec, iov_base) &&
              offsetof(io::detail::Iovec, iov_len) == offsetof(::iovec, iov_len));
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
  // An offset of 2^63 or more turns negative in the cast, which the kernel rejects with EINVAL.
  return bytes(cvt(::pread64(as_raw_fd(), buf.as_ptr(), cap_len(buf.len()), static_cast<i64>(offset))));
}

io::Result<usize> FileDesc::read_vectored_at(Slice<io::IoSliceMut> bufs, u64 offset) const {
  return bytes(
      cvt(::preadv(as_raw_fd(), iov(bufs.as_ptr()), cap_iov(bufs.len()), static_cast<i64>(offset))));
}

io::Result<usize> FileDesc::read_to_end(Vec<u8>& buf) const {
  // Through the stream view, whose read_buf reads into the spare capacity
  // as it is: zeroing it first would touch every fresh page of a growing
  // buffer, even for the final read that only finds the end of file.
  FdStream s(*this);
  return io::default_read_to_end(s, buf, None);
}

io::Result<void> FileDesc::read_buf(io::BorrowedCursor cursor) const {
  io::Result<isize> r = cvt(::read(as_raw_fd(), cursor.as_mut_ptr(), cap_len(cursor.capacity())));
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  // The cursor moves only after success. End of file also returns Ok, with zero bytes added, so a
  // caller has to compare the filled count.
  cursor.advance(static_cast<usize>(std::move(r).unwrap_unchecked()));
  return Ok();
}

io::Result<void> FileDesc::read_buf_at(io::BorrowedCursor cursor, u64 offset) const {
  io::Result<isize> r = cvt(::pread64(as_raw_fd(), cursor.as_mut_ptr(), cap_len(cursor.capacity()),
                                      static_cast<i64>(offset)));
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  cursor.advance(static_cast<usize>(std::move(r).unwrap_unchecked()));
  return Ok();
}

io::Result<usize> FileDesc::write(Slice<const u8> buf) const {
  return bytes(cvt(::write(as_raw_fd(), buf.as_ptr(), cap_len(buf.len()))));
}

io::Result<usize> FileDesc::write_vectored(Slice<const io::IoSlice> bufs) const {
  return bytes(cvt(::writev(as_raw_fd(), iov(bufs.as_ptr()), cap_iov(bufs.len()))));
}

io::Result<usize> FileDesc::write_at(Slice<const u8> buf, u64 offset) const {
  // On a descriptor opened with O_APPEND, Linux appends the data whatever the offset.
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
  // The flag belongs to the open file, so descriptors made by duplicate change mode with this one.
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
