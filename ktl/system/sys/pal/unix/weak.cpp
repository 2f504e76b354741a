/*
 * Binds C library functions that may be absent at run time and gives some of them a system call
 * fallback. Each accessor wraps a weak symbol's address, null when absent, in an ExternWeak. The
 * wrappers further down hand that and a call number to call_or_syscall, which either calls the
 * function or goes through raw_syscall6. The pidfd wrappers skip the lookup and always make the
 * system call.
 */
#include "ktl/system/sys/pal/unix/weak.hpp"

#include <dlfcn.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

// Weak references: an older glibc without these leaves them null.
#pragma weak statx
#pragma weak getrandom
#pragma weak copy_file_range
#pragma weak gettid
#pragma weak posix_spawn_file_actions_addchdir_np
#pragma weak __cxa_thread_atexit_impl

// Newer than the headers of the reference glibc; declared here only.
extern "C" {
// The weak attribute lets a missing symbol resolve to null; a strong reference would instead fail
// at link or load time.
__attribute__((weak)) int pidfd_spawnp(int*, const char*, const posix_spawn_file_actions_t*,
                                       const posix_spawnattr_t*, char* const[], char* const[]);
__attribute__((weak)) pid_t pidfd_getpid(int);
__attribute__((weak)) int posix_spawn_file_actions_addchdir(posix_spawn_file_actions_t*,
                                                            const char*);
__attribute__((weak)) int __cxa_thread_atexit_impl(void (*)(void*), void*, void*);
}

namespace ktl::sys::pal::unix::weak {

// The header spells the call numbers as literals, so a build for a target that numbers them
// differently stops here instead of issuing the wrong calls.
static_assert(SYS_GETTID == SYS_gettid && SYS_FUTEX == SYS_futex &&
              SYS_GETRANDOM == SYS_getrandom && SYS_COPY_FILE_RANGE == SYS_copy_file_range &&
              SYS_STATX == SYS_statx && SYS_PIDFD_SEND_SIGNAL == SYS_pidfd_send_signal &&
              SYS_PIDFD_OPEN == SYS_pidfd_open);

namespace detail {
// Returns null for a name that is not found, which DlsymWeak stores as 0 and reports as None.
void* dlsym_default(const char* name) { return ::dlsym(RTLD_DEFAULT, name); }
}  // namespace detail

ExternWeak<StatxFn> statx_fn() { return ExternWeak<StatxFn>(&::statx); }
ExternWeak<GetrandomFn> getrandom_fn() { return ExternWeak<GetrandomFn>(&::getrandom); }
ExternWeak<CopyFileRangeFn> copy_file_range_fn() {
  return ExternWeak<CopyFileRangeFn>(&::copy_file_range);
}
ExternWeak<GettidFn> gettid_fn() { return ExternWeak<GettidFn>(&::gettid); }
ExternWeak<PidfdSpawnpFn> pidfd_spawnp_fn() { return ExternWeak<PidfdSpawnpFn>(&::pidfd_spawnp); }
ExternWeak<PidfdGetpidFn> pidfd_getpid_fn() { return ExternWeak<PidfdGetpidFn>(&::pidfd_getpid); }
ExternWeak<AddchdirFn> posix_spawn_file_actions_addchdir_np_fn() {
  return ExternWeak<AddchdirFn>(&::posix_spawn_file_actions_addchdir_np);
}
// Has the same function type as the _np variant, so a caller can try one name and then the other.
ExternWeak<AddchdirFn> posix_spawn_file_actions_addchdir_fn() {
  return ExternWeak<AddchdirFn>(&::posix_spawn_file_actions_addchdir);
}
ExternWeak<CxaThreadAtexitImplFn> cxa_thread_atexit_impl_fn() {
  return ExternWeak<CxaThreadAtexitImplFn>(&::__cxa_thread_atexit_impl);
}

// Takes all six argument slots every time; call_or_syscall fills the unused ones with zero, and
// the kernel ignores those beyond the call's own parameters.
long raw_syscall6(long number, long a, long b, long c, long d, long e, long f) {
  return ::syscall(number, a, b, c, d, e, f);
}

i64 gettid() { return static_cast<i64>(call_or_syscall(gettid_fn(), SYS_GETTID)); }
ssize_t getrandom(void* buf, size_t len, unsigned flags) {
  return call_or_syscall(getrandom_fn(), SYS_GETRANDOM, buf, len, flags);
}
ssize_t copy_file_range(int fd_in, off64_t* off_in, int fd_out, off64_t* off_out, size_t len,
                        unsigned flags) {
  // The same argument list serves both routes, so its order must match the C function and the
  // system call alike.
  return call_or_syscall(copy_file_range_fn(), SYS_COPY_FILE_RANGE, fd_in, off_in, fd_out, off_out,
                         len, flags);
}
int statx(int dirfd, const char* path, int flags, unsigned mask, struct ::statx* buf) {
  // Five arguments leave the sixth slot zero. A negative dirfd such as AT_FDCWD keeps its sign
  // when widened to long.
  return call_or_syscall(statx_fn(), SYS_STATX, dirfd, path, flags, mask, buf);
}
int pidfd_open(pid_t pid, unsigned flags) {
  // Descriptors and the -1 failure value both fit in int, so narrowing the long result loses
  // nothing.
  return static_cast<int>(::syscall(SYS_PIDFD_OPEN, pid, flags));
}
int pidfd_send_signal(int pidfd, int sig, siginfo_t* info, unsigned flags) {
  return static_cast<int>(::syscall(SYS_PIDFD_SEND_SIGNAL, pidfd, sig, info, flags));
}

}  // namespace ktl::sys::pal::unix::weak
