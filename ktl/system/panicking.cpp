// The panic handler. Until unwinding exists a panic prints the standard
// message and aborts.
#include "ktl/foundation/panicking/panic_info.hpp"

#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/system/sys/stdio/stderr_raw.hpp"

extern "C" void tova_begin_unwind(const ktl::panicking::PanicInfo* info) {
  ktl::sys::stdio::StderrRaw err;
  bool main_thread = ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid));
  long tid = ::syscall(SYS_gettid);
  (void)ktl::write(err, "\nthread '{}' ({}) panicked at {}:\n{}\n",
                   main_thread ? ktl::str("main") : ktl::str("<unnamed>"), tid, *info->location,
                   *info->message);
  ::abort();
}
