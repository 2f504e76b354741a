/*
 * Access to errno and a few process facts, and the path from an error number to its message: the C
 * library fills a fixed buffer, which is then converted to valid UTF-8.
 */
#include "ktl/system/sys/pal/unix/os.hpp"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/foundation/str/lossy.hpp"
#include "ktl/system/sys/pal/unix/weak.hpp"

// glibc's name for the POSIX strerror_r; in GNU mode the plain name is the variant that returns a
// char*.
extern "C" int __xpg_strerror_r(int errnum, char* buf, ktl::usize buflen);

namespace ktl::sys::pal::unix::os {

i32 errno_() { return *__errno_location(); }
void set_errno(i32 value) { *__errno_location() = value; }

bool is_interrupted(i32 code) { return code == EINTR; }
const char* getenv_unlocked(const char* name) { return ::getenv(name); }
bool is_initial_thread() { return weak::gettid() == static_cast<i64>(::getpid()); }

namespace detail {
String utf8_lossy(const u8* bytes, usize len) {
  String out = String::with_capacity(len);
  (void)write_lossy(Slice<const u8>(bytes, len), out);  // a String never fails
  return out;
}
}  // namespace detail

String error_string(i32 code) {
  char buf[128] = {};
  // A positive result, such as EINVAL for an unknown code, does not panic; the buffer's text is
  // used.
  if (__xpg_strerror_r(code, buf, sizeof buf) < 0) panicking::panic("strerror_r failure");
  usize n = 0;
  while (n < sizeof buf && buf[n] != 0) ++n;
  return detail::utf8_lossy(reinterpret_cast<const u8*>(buf), n);
}

}  // namespace ktl::sys::pal::unix::os
