#include "ktl/system/sys/pal/unix/init.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
int __cxa_atexit(void (*f)(void*), void* arg, void* dso);
extern void* __dso_handle;
}

namespace ktl::sys::pal::unix {

namespace {
// Opens /dev/null for a closed standard descriptor (the lowest free number
// is the closed one).
void repair_fd(bool& have_null, int& null_fd) {
  if (have_null && ::dup(null_fd) != -1) return;
  int fd = ::open("/dev/null", O_RDWR);
  if (fd == -1) ::abort();
  have_null = true;
  null_fd = fd;
}
}  // namespace

void sanitize_standard_fds() {
  pollfd pfds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  int r;
  do {
    r = ::poll(pfds, 3, 0);
  } while (r == -1 && errno == EINTR);
  bool have_null = false;
  int null_fd = -1;
  if (r != -1) {
    for (const pollfd& p : pfds)
      if (p.revents & POLLNVAL) repair_fd(have_null, null_fd);
    return;
  }
  int e = errno;
  if (e != EINVAL && e != EAGAIN && e != ENOMEM) ::abort();
  for (int fd = 0; fd < 3; ++fd)
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) repair_fd(have_null, null_fd);
}

bool set_sigpipe(SigPipeAction action) {
  if (action == SigPipeAction::Keep) return true;
  return ::signal(SIGPIPE, action == SigPipeAction::Ignore ? SIG_IGN : SIG_DFL) != SIG_ERR;
}

void at_process_exit(void (*f)()) {
  // Registered with this object's handle, so that it runs when this shared
  // object goes away too.
  __cxa_atexit([](void* p) { reinterpret_cast<void (*)()>(p)(); }, reinterpret_cast<void*>(f),
               &__dso_handle);
}

void exit(i32 code) { ::exit(code); }
void abort_internal() { ::abort(); }
void wait_forever() {
  for (;;) ::pause();
}

}  // namespace ktl::sys::pal::unix
