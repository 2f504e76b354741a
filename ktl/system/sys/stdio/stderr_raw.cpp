/*
 * Sends bytes straight to descriptor 2, either looping until all are written or in a single
 * attempt.
 */
#include "ktl/system/sys/stdio/stderr_raw.hpp"

#include <errno.h>
#include <unistd.h>

namespace ktl::sys::stdio {

fmt::Result StderrRaw::write_str(str s) {
  const u8* p = s.as_ptr();
  usize left = s.len();
  while (left > 0) {
    ssize_t n = ::write(2, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(fmt::Error{});
    }
    // A zero count makes no progress, so looping on it might never end.
    if (n == 0) return Err(fmt::Error{});
    p += n;
    left -= static_cast<usize>(n);
  }
  return Ok();
}

void write_stderr_once(const u8* bytes, usize len) {
  ssize_t r = ::write(2, bytes, len);
  (void)r;
}

}  // namespace ktl::sys::stdio
