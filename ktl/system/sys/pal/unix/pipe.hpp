// Anonymous pipes: pipe2 with O_CLOEXEC on both ends.
#pragma once
#include "ktl/system/io/error.hpp"
#include "ktl/system/internal/fd/unix/file_desc.hpp"

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::sys::pal::unix::pipe {

struct AnonPipe {
  fd::unix::FileDesc read;
  fd::unix::FileDesc write;
};

// pipe2(fds, O_CLOEXEC), made once.
KTL_API io::Result<AnonPipe> anon_pipe();

}  // namespace ktl::sys::pal::unix::pipe
