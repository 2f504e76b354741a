// The calling thread's errno and the system's message for an error number.
//
//   ktl::i32 e = ktl::sys::pal::unix::os::errno_();
//   ktl::String m = ktl::sys::pal::unix::os::error_string(2);  // "No such file or directory"
#pragma once
#include "ktl/foundation/prim.hpp"
#include "ktl/heap/string.hpp"

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::sys::pal::unix::os {

// The calling thread's errno. (`errno` itself is a C macro, hence the
// trailing underscore.)
KTL_API i32 errno_();
// Sets the calling thread's errno.
KTL_API void set_errno(i32 value);
// True for EINTR.
KTL_API bool is_interrupted(i32 code);

// The system's message for `code` (through the POSIX strerror_r), with
// invalid UTF-8 replaced by U+FFFD. Panics with "strerror_r failure" when
// strerror_r reports a negative result.
KTL_API String error_string(i32 code);

// The value of an environment variable, read without the environment lock
// (for the runtime's own settings before the environment module is in use).
KTL_API const char* getenv_unlocked(const char* name);

// True on the process's initial thread (its kernel id is the process id).
KTL_API bool is_initial_thread();

namespace detail {
// The lossy UTF-8 conversion error_string uses (one U+FFFD per broken
// sequence).
KTL_API String utf8_lossy(const u8* bytes, usize len);
}  // namespace detail

}  // namespace ktl::sys::pal::unix::os
