// Run-time symbol lookup for functions an older glibc may lack, and the raw
// system calls behind them.
//
//   using namespace ktl::sys::pal::unix::weak;
//   if (auto f = statx_fn().get(); f.is_some()) ...       // weakly bound glibc symbol
//   static DlsymWeak<size_t(const pthread_attr_t*)> minstack("__pthread_get_minstack");
//   ktl::usize min = minstack.get().map([&](auto* f) { return f(&attr); }).unwrap_or(16384);
//   ktl::i64 tid = gettid();                                // weak symbol or syscall 186
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <utility>

#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::sys::pal::unix::weak {

// A function referenced as a weak undefined symbol: its address is null
// when the running glibc lacks it.
template <class F>
class ExternWeak {
 public:
  constexpr explicit ExternWeak(F* address) : address_(address) {}
  // The address, or none when the symbol is absent.
  Option<F*> get() const {
    if (address_ == nullptr) return None;
    return Option<F*>(address_);
  }

 private:
  F* address_;
};

namespace detail {
// dlsym(RTLD_DEFAULT, name).
KTL_API void* dlsym_default(const char* name);
}  // namespace detail

// A symbol looked up once with dlsym. `func` starts at 1 (not looked up);
// after the lookup it holds the address or 0. Racing first calls each look
// up and store the same value.
template <class F>
class DlsymWeak {
 public:
  // `name` is a static NUL-terminated string.
  constexpr explicit DlsymWeak(const char* name) : name_(name), func_(1) {}
  Option<F*> get() const {
    usize v = func_.load(std::memory_order_relaxed);
    if (v == 1) {
      v = reinterpret_cast<usize>(detail::dlsym_default(name_));
      func_.store(v, std::memory_order_release);
    } else {
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    if (v == 0) return None;
    return Option<F*>(reinterpret_cast<F*>(v));
  }

 private:
  const char* name_;
  mutable std::atomic<usize> func_;
};

// System call numbers (x86-64) of the raw-call fallbacks.
inline constexpr long SYS_GETTID = 186;
inline constexpr long SYS_FUTEX = 202;
inline constexpr long SYS_GETRANDOM = 318;
inline constexpr long SYS_COPY_FILE_RANGE = 326;
inline constexpr long SYS_STATX = 332;
inline constexpr long SYS_PIDFD_SEND_SIGNAL = 424;
inline constexpr long SYS_PIDFD_OPEN = 434;

// The function types of the weakly referenced symbols.
using StatxFn = int(int dirfd, const char* path, int flags, unsigned mask, struct ::statx* buf);
using GetrandomFn = ssize_t(void* buf, size_t len, unsigned flags);
using CopyFileRangeFn = ssize_t(int fd_in, off64_t* off_in, int fd_out, off64_t* off_out,
                                size_t len, unsigned flags);
using GettidFn = pid_t();
using PidfdSpawnpFn = int(int* pidfd, const char* file, const posix_spawn_file_actions_t* actions,
                          const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);
using PidfdGetpidFn = pid_t(int pidfd);
using AddchdirFn = int(posix_spawn_file_actions_t* actions, const char* path);
using CxaThreadAtexitImplFn = int(void (*dtor)(void*), void* obj, void* dso_symbol);

// The weakly bound symbols. Reach them only through these, so that the
// library's references to them stay weak.
KTL_API ExternWeak<StatxFn> statx_fn();
KTL_API ExternWeak<GetrandomFn> getrandom_fn();
KTL_API ExternWeak<CopyFileRangeFn> copy_file_range_fn();
KTL_API ExternWeak<GettidFn> gettid_fn();
KTL_API ExternWeak<PidfdSpawnpFn> pidfd_spawnp_fn();
KTL_API ExternWeak<PidfdGetpidFn> pidfd_getpid_fn();
KTL_API ExternWeak<AddchdirFn> posix_spawn_file_actions_addchdir_np_fn();
KTL_API ExternWeak<AddchdirFn> posix_spawn_file_actions_addchdir_fn();
KTL_API ExternWeak<CxaThreadAtexitImplFn> cxa_thread_atexit_impl_fn();

// The raw system call with the same arguments.
KTL_API long raw_syscall6(long number, long a, long b, long c, long d, long e, long f);

// Calls the weak symbol when present, otherwise syscall(number, args...).
template <class R, class... P, class... A>
R call_or_syscall(ExternWeak<R(P...)> weak, long number, A... args) {
  Option<R (*)(P...)> f = weak.get();
  if (f.is_some()) return f.unwrap_unchecked()(args...);
  long a[6] = {(long)(args)...};
  return static_cast<R>(raw_syscall6(number, a[0], a[1], a[2], a[3], a[4], a[5]));
}

// The calls with fallbacks; each returns what the C function returns (-1
// with errno set on failure).
KTL_API i64 gettid();  // the thread id, widened
KTL_API ssize_t getrandom(void* buf, size_t len, unsigned flags);
KTL_API ssize_t copy_file_range(int fd_in, off64_t* off_in, int fd_out, off64_t* off_out,
                                size_t len, unsigned flags);
KTL_API int statx(int dirfd, const char* path, int flags, unsigned mask, struct ::statx* buf);
// Always through syscall.
KTL_API int pidfd_open(pid_t pid, unsigned flags);
KTL_API int pidfd_send_signal(int pidfd, int sig, siginfo_t* info, unsigned flags);

}  // namespace ktl::sys::pal::unix::weak
