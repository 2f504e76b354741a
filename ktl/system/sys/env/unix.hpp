// The process environment on Linux: the C library's variables behind one
// reader-writer lock, the working directory, the user's home directory.
//
//   using namespace ktl::sys::env::unix;
//   ktl::Option<ktl::ffi::OsString> home = getenv(ktl::ffi::OsStr("HOME"));
//   KTL_TRY(setenv(ktl::ffi::OsStr("K"), ktl::ffi::OsStr("v")));   // ENV_LOCK for writing
//   { EnvReadGuard g = env_read_lock(); /* no set_var/remove_var meanwhile */ }
#pragma once
#include <utility>

#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/ffi/os_str.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/sync/poison/rwlock.hpp"

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::sys::env::unix {

namespace detail {
struct EnvLockData {};
}  // namespace detail

// Held for reading by the queries and by process spawning (across fork and
// posix_spawnp), for writing by setenv/unsetenv. Poisoning is ignored.
using EnvReadGuard = ktl::sync::RwLockReadGuard<detail::EnvLockData>;
using EnvWriteGuard = ktl::sync::RwLockWriteGuard<detail::EnvLockData>;
KTL_API EnvReadGuard env_read_lock();
KTL_API EnvWriteGuard env_write_lock();
// Makes the lock free again in a forked child, whose copy still records the
// parent's holders (the spawning thread's read side among them). Only for a
// child that has not started a thread: it has no holder but itself.
KTL_API void reset_env_lock_after_fork();

// One parsed environment entry.
struct EnvEntry {
  ffi::OsString key;
  ffi::OsString value;
};

// Splits one `environ` entry: the first '=' after byte 0 separates key and
// value (so a name may start with '='). Empty entries and entries without
// such a '=' give none.
KTL_API Option<EnvEntry> parse_entry(Slice<const u8> entry);

// A snapshot of `environ` in its order, taken under the read lock.
KTL_API Vec<EnvEntry> env();
// getenv under the read lock; a key with a NUL byte gives none without
// calling the C library.
KTL_API Option<ffi::OsString> getenv(ffi::OsStr key);
// setenv(key, value, 1) / unsetenv(key) under the write lock. A NUL in
// either string gives the staging error; the C library's EINVAL (empty key,
// '=' in the key) is returned as it is.
KTL_API io::Result<void> setenv(ffi::OsStr key, ffi::OsStr value);
KTL_API io::Result<void> unsetenv(ffi::OsStr key);

// getcwd with a buffer that starts at 512 bytes and grows on ERANGE.
KTL_API io::Result<ffi::OsString> getcwd();
// chdir, not retried.
KTL_API io::Result<void> chdir(ffi::OsStr path);
// HOME when set and non-empty, else the user database entry of getuid().
KTL_API Option<ffi::OsString> home_dir();
// TMPDIR when set (even empty), else "/tmp".
KTL_API ffi::OsString temp_dir();
// The target of /proc/self/exe; NotFound becomes the "Is /proc mounted?" error.
KTL_API io::Result<ffi::OsString> current_exe();

}  // namespace ktl::sys::env::unix
