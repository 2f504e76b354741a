#include "ktl/system/internal/stdio/unix.hpp"

#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

#include <limits>

#include "ktl/system/sys/pal/unix/cvt.hpp"

namespace ktl::sys::stdio {

namespace {
// A larger count could not be represented in the signed return value.
constexpr usize LIMIT = static_cast<usize>(std::numeric_limits<isize>::max());
// Linux rejects a vector of more than 1024 entries with EINVAL. Given 1500 slices, a call offers
// the first 1024 and the caller sees a partial transfer.
constexpr usize MAX_IOV = 1024;
usize cap(usize n) { return n < LIMIT ? n : LIMIT; }
}  // namespace

io::Result<usize> Stdin::read(Slice<u8> buf) {
  ssize_t n = ::read(0, buf.as_ptr(), cap(buf.len()));
  if (n < 0) return Err(io::Error::last_os_error());
  return static_cast<usize>(n);
}

io::Result<usize> Stdin::read_vectored(Slice<io::IoSliceMut> bufs) {
  int cnt = static_cast<int>(bufs.len() < MAX_IOV ? bufs.len() : MAX_IOV);
  // The cast relies on IoSliceMut having the same layout as iovec.
  ssize_t n = ::readv(0, reinterpret_cast<const iovec*>(bufs.as_ptr()), cnt);
  if (n < 0) return Err(io::Error::last_os_error());
  return static_cast<usize>(n);
}

io::Result<void> Stdin::read_buf(io::BorrowedCursor cursor) {
  ssize_t n = ::read(0, cursor.as_mut_ptr(), cap(cursor.capacity()));
  if (n < 0) return Err(io::Error::last_os_error());
  // Advances only by what the kernel wrote, which is 0 at end of input.
  cursor.advance(static_cast<usize>(n));
  return Ok();
}

io::Result<usize> StdWrite::write(Slice<const u8> buf) {
  ssize_t n = ::write(fd_, buf.as_ptr(), cap(buf.len()));
  if (n < 0) return Err(io::Error::last_os_error());
  return static_cast<usize>(n);
}

io::Result<usize> StdWrite::write_vectored(Slice<const io::IoSlice> bufs) {
  int cnt = static_cast<int>(bufs.len() < MAX_IOV ? bufs.len() : MAX_IOV);
  ssize_t n = ::writev(fd_, reinterpret_cast<const iovec*>(bufs.as_ptr()), cnt);
  if (n < 0) return Err(io::Error::last_os_error());
  return static_cast<usize>(n);
}

bool is_ebadf(const io::Error& e) {
  Option<io::RawOsError> code = e.raw_os_error();
  // An error that carries no OS code gives false.
  return code.is_some() && code.unwrap_unchecked() == EBADF;
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace ktl::sys::stdio
