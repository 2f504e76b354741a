#include "ktl/system/sys/env/unix.hpp"

#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "ktl/foundation/slice/memchr.hpp"
#include "ktl/system/path.hpp"
#include "ktl/system/internal/fs/unix/dir.hpp"
#include "ktl/system/sys/pal/common/small_c_string.hpp"
#include "ktl/system/sys/pal/unix/cvt.hpp"

extern "C" char** environ;

namespace ktl::sys::env::unix {

namespace {

constinit ktl::sync::RwLock<detail::EnvLockData> ENV_LOCK;

using pal::common::run_with_cstr;
using pal::unix::cvt;

inline constexpr io::SimpleMessage NO_PROC_EXE_MSG{io::ErrorKind::Uncategorized,
                                                   "no /proc/self/exe available. Is /proc mounted?"};

ffi::OsString os_from_c(const char* s) {
  return ffi::OsString::from(
      ffi::OsStr::from_bytes(Slice<const u8>(reinterpret_cast<const u8*>(s), std::strlen(s))));
}

}  // namespace

EnvReadGuard env_read_lock() {
  // A poisoned lock still carries its guard inside the error, so a panic in an earlier holder does
  // not shut later callers out.
  auto r = ENV_LOCK.read();
  if (r.is_ok()) return std::move(r).unwrap_unchecked();
  return std::move(r).unwrap_err_unchecked().into_inner();
}

EnvWriteGuard env_write_lock() {
  auto r = ENV_LOCK.write();
  if (r.is_ok()) return std::move(r).unwrap_unchecked();
  return std::move(r).unwrap_err_unchecked().into_inner();
}

void reset_env_lock_after_fork() {
  // The copied lock is not destroyed: its holders do not exist here, and it
  // owns nothing.
  ::new (static_cast<void*>(&ENV_LOCK)) ktl::sync::RwLock<detail::EnvLockData>();
}

Option<EnvEntry> parse_entry(Slice<const u8> e) {
  if (e.is_empty()) return None;
  // The search skips the first byte, so a leading '=' belongs to the name. For "=A=b" memchr sees
  // "A=b" and finds index 1, p becomes 2, and the entry is "=A" with value "b". "=b" has no later
  // '=' and gives None.
  Option<usize> eq = slice::memchr('=', Slice<const u8>(e.as_ptr() + 1, e.len() - 1));
  if (eq.is_none()) return None;
  usize p = eq.unwrap_unchecked() + 1;
  return EnvEntry{ffi::OsString::from(ffi::OsStr::from_bytes(Slice<const u8>(e.as_ptr(), p))),
                  ffi::OsString::from(
                      ffi::OsStr::from_bytes(Slice<const u8>(e.as_ptr() + p + 1, e.len() - p - 1)))};
}

Vec<EnvEntry> env() {
  EnvReadGuard guard = env_read_lock();
  Vec<EnvEntry> out;
  char** e = environ;
  if (e == nullptr) return out;
  // The guard must live through the whole loop, since a setenv could move the array or its strings
  // during the walk.
  for (; *e != nullptr; ++e) {
    Option<EnvEntry> entry =
        parse_entry(Slice<const u8>(reinterpret_cast<const u8*>(*e), std::strlen(*e)));
    if (entry.is_some()) out.push(std::move(entry).unwrap_unchecked());
  }
  return out;
}

Option<ffi::OsString> getenv(ffi::OsStr key) {
  io::Result<Option<ffi::OsString>> r = run_with_cstr(key.as_bytes(), [](const ffi::CStr& k) -> io::Result<Option<ffi::OsString>> {
    EnvReadGuard guard = env_read_lock();
    const char* v = ::getenv(k.as_ptr());
    if (v == nullptr) return Ok(Option<ffi::OsString>(None));
    // The copy is made while the read guard is held, because a later setenv or unsetenv may
    // invalidate `v`.
    return Ok(Option<ffi::OsString>(os_from_c(v)));
  });
  // A key with a NUL byte cannot name a variable.
  if (r.is_err()) return None;
  return std::move(r).unwrap_unchecked();
}

io::Result<void> setenv(ffi::OsStr key, ffi::OsStr value) {
  // Key and value are both converted before the lock is taken, so a NUL byte in either returns an
  // error with the environment untouched. The final 1 passed to ::setenv replaces an existing
  // value.
  return run_with_cstr(key.as_bytes(), [&](const ffi::CStr& k) {
    return run_with_cstr(value.as_bytes(), [&](const ffi::CStr& v) -> io::Result<void> {
      EnvWriteGuard guard = env_write_lock();
      KTL_TRY(cvt(::setenv(k.as_ptr(), v.as_ptr(), 1)));
      return Ok();
    });
  });
}

io::Result<void> unsetenv(ffi::OsStr key) {
  return run_with_cstr(key.as_bytes(), [&](const ffi::CStr& k) -> io::Result<void> {
    EnvWriteGuard guard = env_write_lock();
    KTL_TRY(cvt(::unsetenv(k.as_ptr())));
    return Ok();
  });
}

io::Result<ffi::OsString> getcwd() {
  Vec<u8> buf = Vec<u8>::with_capacity(512);
  for (;;) {
    char* p = reinterpret_cast<char*>(buf.as_mut_ptr());
    if (::getcwd(p, buf.capacity()) != nullptr) {
      // libc wrote into spare capacity, so the vector's length is set only now, without the
      // terminating NUL.
      buf.set_len(std::strlen(p));
      buf.shrink_to_fit();
      return Ok(ffi::OsString::from_vec(std::move(buf)));
    }
    io::Error e = io::Error::last_os_error();
    // Only ERANGE, meaning the buffer was too small, leads to another round; other errors go to
    // the caller.
    if (e.raw_os_error() != Some(ERANGE)) return Err(std::move(e));
    // The length is 0, so this asks for at least double the capacity.
    buf.reserve(buf.capacity() + 1);
  }
}

io::Result<void> chdir(ffi::OsStr path) {
  return run_with_cstr(path.as_bytes(), [](const ffi::CStr& p) -> io::Result<void> {
    KTL_TRY(cvt(::chdir(p.as_ptr())));
    return Ok();
  });
}

Option<ffi::OsString> home_dir() {
  Option<ffi::OsString> home = getenv(ffi::OsStr("HOME"));
  // An empty HOME is treated like an unset one and falls through to the user database.
  if (home.is_some() && !home.unwrap_unchecked().is_empty()) return home;
  long n = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit, hence the 512-byte default. There is no retry:
  // an entry too large for the buffer makes getpwuid_r fail and the result None.
  usize amt = n < 0 ? 512 : static_cast<usize>(n);
  Vec<u8> buf = Vec<u8>::with_capacity(amt);
  passwd pw;
  passwd* result = nullptr;
  int r = ::getpwuid_r(::getuid(), &pw, reinterpret_cast<char*>(buf.as_mut_ptr()), buf.capacity(),
                       &result);
  // A user without an entry gives r == 0 with a null `result`, so both are tested.
  if (r != 0 || result == nullptr || pw.pw_dir == nullptr) return None;
  // pw_dir points into `buf`, so it must be copied before returning.
  return os_from_c(pw.pw_dir);
}

ffi::OsString temp_dir() {
  Option<ffi::OsString> t = getenv(ffi::OsStr("TMPDIR"));
  // Unlike HOME, an empty TMPDIR is returned as it is; only an unset one gives "/tmp".
  if (t.is_some()) return std::move(t).unwrap_unchecked();
  return ffi::OsString::from(str("/tmp"));
}

io::Result<ffi::OsString> current_exe() {
  io::Result<path::PathBuf> r = fs::unix::readlink(ktl::Path("/proc/self/exe"));
  if (r.is_ok()) return Ok(std::move(r).unwrap_unchecked().into_os_string());
  io::Error e = std::move(r).unwrap_err_unchecked();
  // A missing link is reported as an absent /proc, which says more than a plain NotFound; the
  // error kind changes to Uncategorized.
  if (e.kind() == io::ErrorKind::NotFound) return Err(io::Error(io::ConstError(NO_PROC_EXE_MSG)));
  return Err(std::move(e));
}

}  // namespace ktl::sys::env::unix
