/*
 * Creates a pipe and gives each end to its own FileDesc, the read end first, as pipe2 orders them.
 */
#include "ktl/system/sys/pal/unix/pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "ktl/system/sys/pal/unix/cvt.hpp"

namespace ktl::sys::pal::unix::pipe {

io::Result<AnonPipe> anon_pipe() {
  int fds[2];
  KTL_TRY(cvt(::pipe2(fds, O_CLOEXEC)));
  return AnonPipe{fd::unix::FileDesc::from_raw_fd(fds[0]), fd::unix::FileDesc::from_raw_fd(fds[1])};
}

}  // namespace ktl::sys::pal::unix::pipe
