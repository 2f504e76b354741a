// Panics whose default-hook output the tests compare byte for byte. Prints
// its kernel thread id (and, for the thread mode, the thread's) on stdout.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/system/io/stdio.hpp"
#include "ktl/system/panic.hpp"

namespace {
const ktl::Location LOC("src/main.tv", 2, 5);

long tid() { return syscall(SYS_gettid); }

// Stays quiet when the panic is caught as expected, so in the plain modes stdout holds nothing but
// thread ids.
template <class F>
void caught(F f) {
  auto r = ktl::catch_unwind(f);
  if (r.is_ok()) std::printf("not caught\n");
}
}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  std::printf("%ld\n", tid());
  // Flushed at once, so the id is readable even if a later panic ends the process.
  std::fflush(stdout);
  if (mode == "two") {
    caught([] { ktl::panicking::panic("boom", LOC); });
    caught([] { ktl::panic_at(ktl::Location("lib.tv", 10, 1), "value {} of {:?}", 7, ktl::str("x")); });
  } else if (mode == "any") {
    // The two payloads differ in type: an int, then a ktl::str. This shows what the default hook
    // prints for each.
    caught([] { ktl::panic_any(42, LOC); });
    caught([] { ktl::panic_any(ktl::str("static text"), LOC); });
  } else if (mode == "long") {
    // Static, so the closure below can name it without a capture. The letters repeat every 26
    // bytes: index 699 gives 699 % 26 = 23, an 'x', so a cut or shifted message is easy to spot.
    static char text[701];
    for (int i = 0; i < 700; ++i) text[i] = static_cast<char>('a' + i % 26);
    caught([] { ktl::panic_at(LOC, "{}", ktl::str::from_utf8_unchecked(text, 700)); });
  } else if (mode == "thread") {
    std::thread t([] {
      std::printf("%ld\n", tid());
      std::fflush(stdout);
      caught([] { ktl::panicking::panic("in thread", LOC); });
    });
    // A std::thread destroyed while still joinable terminates the process, so the join must come
    // before the end of this block.
    t.join();
  } else if (mode == "resume") {
    auto r = ktl::catch_unwind([] { ktl::panicking::panic("once", LOC); });
    // The payload is moved out of r and thrown again, so r must not be used for it afterwards. The
    // capture is by reference because the closure consumes the outer r.
    auto again = ktl::catch_unwind([&] { ktl::resume_unwind(std::move(r).unwrap_err()); });
    const ktl::str* s = again.unwrap_err().downcast_ref<ktl::str>();
    // The null test comes first: a payload of another type makes the downcast yield null, and that
    // has to print "wrong payload" instead of being dereferenced.
    std::printf("%s\n", s != nullptr && *s == ktl::str("once") ? "resumed" : "wrong payload");
  } else if (mode == "style") {
    ktl::BacktraceStyle s = ktl::get_backtrace_style();
    std::printf("%s\n", s == ktl::BacktraceStyle::Short ? "short"
                        : s == ktl::BacktraceStyle::Full ? "full"
                                                         : "off");
    caught([] { ktl::panicking::panic("styled", LOC); });
  } else if (mode == "capture") {
    // With an output capture installed the message goes into it, not to
    // standard error.
    auto buf = ktl::io::LocalStream::make(ktl::Vec<ktl::u8>());
    (void)ktl::io::set_output_capture(ktl::Some(buf.clone()));
    caught([] { ktl::panicking::panic("captured", LOC); });
    (void)ktl::io::set_output_capture(ktl::None);
    auto guard = const_cast<ktl::sync::Mutex<ktl::Vec<ktl::u8>>&>(*buf).lock().unwrap();
    // The length is passed explicitly because the captured bytes carry no terminating NUL. The
    // guard keeps the buffer locked until they are written.
    std::fwrite(guard->as_ptr(), 1, guard->len(), stdout);
  } else {
    return 2;
  }
  return 0;
}
