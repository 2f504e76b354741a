#include "ktl/system/rt/rt.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/system/io/stdio.hpp"
#include "ktl/system/panic.hpp"
#include "ktl/system/panicking/fatal.hpp"
#include "ktl/system/sync/once.hpp"
#include "ktl/system/backtrace.hpp"
#include "ktl/system/thread/main_thread.hpp"

namespace ktl::rt {

namespace {

std::atomic<isize> ARGC{0};
std::atomic<const char* const*> ARGV{nullptr};
std::atomic<bool> ON_BROKEN_PIPE_FLAG_USED{false};
std::atomic<void*> EXITING_THREAD_ID{nullptr};
constinit sync::Once CLEANUP;

void args_init(isize argc, const char* const* argv) {
  ARGC.store(argc, std::memory_order_relaxed);
  ARGV.store(argv, std::memory_order_relaxed);
}

// glibc calls the .init_array entries with (argc, argv, envp), so the
// arguments are known even without lang_start_internal.
void really_init(int argc, char** argv, char**) { args_init(argc, argv); }
[[gnu::section(".init_array"), gnu::used]] void (*const ARGV_INIT_ARRAY)(int, char**, char**) = &really_init;

// Opens /dev/null for a closed standard descriptor (the lowest free number
// is the closed one); the repaired descriptor is not close-on-exec.
void repair_fd(bool& have_null, int& null_fd) {
  if (have_null && ::dup(null_fd) != -1) return;
  int fd = ::open("/dev/null", O_RDWR);
  if (fd == -1) ::abort();
  have_null = true;
  null_fd = fd;
}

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

void reset_sigpipe(u8 sigpipe) {
  if (sigpipe > 3) panicking::panic("internal error: entered unreachable code");
  sighandler_t handler = SIG_IGN;
  bool set = true;
  switch (static_cast<SigPipe>(sigpipe)) {
    case SigPipe::DEFAULT:
    case SigPipe::SIG_IGN_: handler = SIG_IGN; break;
    case SigPipe::INHERIT: set = false; break;
    case SigPipe::SIG_DFL_: handler = SIG_DFL; break;
  }
  if (set && ::signal(SIGPIPE, handler) == SIG_ERR)
    panicking::fatal::rtabort("assertion failed: signal(libc::SIGPIPE, handler) != libc::SIG_ERR");
  ON_BROKEN_PIPE_FLAG_USED.store(sigpipe != 0, std::memory_order_relaxed);
}

void init(isize argc, const char* const* argv, u8 sigpipe) {
  sanitize_standard_fds();
  reset_sigpipe(sigpipe);
  args_init(argc, argv);
  thread::set_main_thread(thread::current_id());
}

// Destroys a panic payload; a payload whose destructor panics is fatal.
void drop_payload(BoxAny payload) {
  auto r = catch_unwind([&] { BoxAny dropped = std::move(payload); });
  if (r.is_err()) {
    (void)std::move(r).unwrap_err_unchecked().into_raw();  // the second payload is leaked
    panicking::fatal::rtabort("drop of the panic payload panicked");
  }
}

}  // namespace

isize argc() { return ARGC.load(std::memory_order_relaxed); }
const char* const* argv() { return ARGV.load(std::memory_order_relaxed); }
bool on_broken_pipe_flag_used() { return ON_BROKEN_PIPE_FLAG_USED.load(std::memory_order_relaxed); }

void cleanup() {
  CLEANUP.call_once([] { io::cleanup(); });
}

void unique_thread_exit() {
  void* this_thread = static_cast<void*>(&errno);  // stable for the thread's life
  void* expected = nullptr;
  if (EXITING_THREAD_ID.compare_exchange_strong(expected, this_thread, std::memory_order_acquire,
                                                std::memory_order_relaxed))
    return;
  if (expected == this_thread) panicking::panic_nounwind("ktl::process::exit called re-entrantly");
  for (;;) ::pause();
}

}  // namespace ktl::rt

namespace ktl::process {

void exit(i32 code) {
  rt::cleanup();
  rt::unique_thread_exit();
  ::exit(code);
}

void abort() { ::abort(); }

}  // namespace ktl::process

extern "C" ktl::isize lang_start_internal(int (*main)(), ktl::isize argc, const char* const* argv,
                                          ktl::u8 sigpipe) {
  using namespace ktl;
  auto outcome = catch_unwind([&]() -> isize {
    rt::init(argc, argv, sigpipe);
    isize status;
    auto ran = catch_unwind([&] { return __tova_begin_short_backtrace(main); });
    if (ran.is_ok()) {
      status = std::move(ran).unwrap_unchecked();
    } else {
      rt::drop_payload(std::move(ran).unwrap_err_unchecked());
      status = 101;
    }
    auto c = catch_unwind([] { rt::cleanup(); });
    if (c.is_err()) panicking::handle_rt_panic(std::move(c).unwrap_err_unchecked());
    auto u = catch_unwind([] { rt::unique_thread_exit(); });
    if (u.is_err()) panicking::handle_rt_panic(std::move(u).unwrap_err_unchecked());
    return status;
  });
  if (outcome.is_err()) panicking::handle_rt_panic(std::move(outcome).unwrap_err_unchecked());
  return std::move(outcome).unwrap_unchecked();
}
