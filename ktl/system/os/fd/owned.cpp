#include "ktl/system/os/fd/owned.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/system/sys/pal/unix/cvt.hpp"

namespace ktl::os::fd {

namespace detail {
io::Result<OwnedFd> dup_cloexec(RawFd fd) {
  // The lowest number 3 keeps a copy off standard input, output and error.
  io::Result<int> r = sys::pal::unix::cvt(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  return Ok(OwnedFd(std::move(r).unwrap_unchecked()));
}
}  // namespace detail

void OwnedFd::close_now() {
  // Errors of close (EBADF, EINTR, ...) are ignored and never retried: the
  // number may already be reused after an EINTR.
  if (fd_ != -1) (void)::close(fd_);
  fd_ = -1;
}

}  // namespace ktl::os::fd
