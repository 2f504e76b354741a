// Counts how often the library reaches unlink and fcntl: this program's own
// definitions interpose the C library's for libktl.so and forward to the
// kernel.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "ktl/system/io/error.hpp"
#include "ktl/system/internal/fd/unix/file_desc.hpp"
#include "ktl/system/sys/fs/remove_file.hpp"

// Counts the unlink and fcntl calls made while removing files and setting close-on-exec, and
// prints the counts for each case. The interposed functions add to these globals and pass the call
// on to the kernel. Each case clears its counters just before the library call, so set-up work
// such as creating a pipe is left out.
static int g_unlink = 0, g_getfd = 0, g_setfd = 0;

extern "C" int unlink(const char* path) noexcept {
  ++g_unlink;
  // Goes through syscall, since calling unlink by name would recurse. A failure comes back as -1
  // with errno set, as callers of the C function expect.
  return static_cast<int>(syscall(SYS_unlink, path));
}
extern "C" int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  long arg = va_arg(ap, long);
  va_end(ap);
  if (cmd == F_GETFD) ++g_getfd;
  if (cmd == F_SETFD) ++g_setfd;
  return static_cast<int>(syscall(SYS_fcntl, fd, cmd, arg));
}

// The slice only borrows the string, which must outlive it. Using size() keeps embedded NUL bytes
// that a C string would cut off.
static ktl::Slice<const ktl::u8> bytes_of(const std::string& s) {
  return ktl::Slice<const ktl::u8>(reinterpret_cast<const ktl::u8*>(s.data()), s.size());
}

int main() {
  // The NUL is part of the path: 12 characters, the NUL and "x" make 14 bytes. Passed on as a C
  // string, it would name /tmp/ktl_nul instead.
  std::string nul_short = std::string("/tmp/ktl_nul") + '\0' + "x";
  std::string nul_long = std::string(500, 'a') + '\0';
  g_unlink = 0;
  (void)ktl::sys::fs::remove_file(bytes_of(nul_short));
  printf("nul short: unlink %d\n", g_unlink);
  g_unlink = 0;
  (void)ktl::sys::fs::remove_file(bytes_of(nul_long));
  printf("nul long: unlink %d\n", g_unlink);
  g_unlink = 0;
  // The temporary string lives until the end of this full expression, so the borrowed bytes stay
  // valid throughout the call.
  ktl::io::Result<void> r = ktl::sys::fs::remove_file(bytes_of("/nonexistent_ktl_dir/zzz"));
  printf("missing: unlink %d %s %d\n", g_unlink,
         r.is_err() ? std::string(ktl::io::name(r.err_ref().kind()).sv()).c_str() : "Ok",
         r.is_err() ? r.err_ref().raw_os_error().unwrap_or(0) : 0);

  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return 1;
  {
    auto a = ktl::sys::fd::unix::FileDesc::from_raw_fd(p[0]);
    // This descriptor already has the flag from pipe2, so the counts show whether set_cloexec
    // skips a needless F_SETFD.
    g_getfd = g_setfd = 0;
    if (a.set_cloexec().is_err()) return 2;
    printf("cloexec already set: getfd %d setfd %d\n", g_getfd, g_setfd);
  }
  ::close(p[1]);
  if (pipe(p) != 0) return 1;
  {
    auto a = ktl::sys::fd::unix::FileDesc::from_raw_fd(p[0]);
    g_getfd = g_setfd = 0;
    if (a.set_cloexec().is_err()) return 3;
    // Asks the kernel directly, bypassing the interposed fcntl, so this check does not add to the
    // getfd count printed next.
    int now = static_cast<int>(syscall(SYS_fcntl, p[0], F_GETFD, 0)) & FD_CLOEXEC;
    printf("cloexec clear: getfd %d setfd %d now %d\n", g_getfd, g_setfd, now);
  }
  ::close(p[1]);
  return 0;
}
