// Start-up, standard streams and exit paths, one behaviour per argument.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "ktl/ktl.hpp"

namespace {

// Set by main before start-up, because run takes no arguments. The empty default matches no mode
// and leads to status 99.
const char* mode = "";
const char* extra = "";

// Reports through a file, for runs whose standard streams are closed.
void report(const char* text) {
  int fd = ::open(extra, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ssize_t w = ::write(fd, text, strlen(text));
  (void)w;
  ::close(fd);
}

// Compares the device number of the special file, which stays the same whatever path opened it.
// The S_ISCHR test is needed because st_rdev means nothing for a regular file.
bool is_dev_null(int fd) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev &&
         S_ISCHR(a.st_mode);
}

void write_to_closed_pipe() {
  int p[2];
  if (::pipe(p) != 0) ::abort();
  ::close(p[0]);
  // The read end is closed, so this write raises SIGPIPE. Under the default disposition the
  // process dies here and prints nothing; if the signal is ignored, write returns -1 with EPIPE.
  ssize_t n = ::write(p[1], "x", 1);
  // Read straight after the write, before another call can overwrite errno.
  ktl::io::Error e = ktl::io::Error::last_os_error();
  if (n == -1) ktl::eprintln("{:?}", e.kind());
}

int run() {
  ktl::str m = ktl::str::from_utf8_unchecked(mode, strlen(mode));
  if (m == "status3") return 3;
  if (m == "panic") ktl::panic("boom {}", 7);
  if (m == "partial") {
    ktl::print("partial line");
    return 0;
  }
  if (m == "lines") {
    ktl::println("{} and {}", 1, "two");
    ktl::println("done");
    return 0;
  }
  if (m == "fd1") {
    // Descriptor 1 was closed at spawn: it is /dev/null now, and printing works.
    ktl::println("discarded");
    // The answer goes to stderr because stdout is the stream being tested.
    ktl::eprintln("fd1 {}", is_dev_null(1) ? "null" : "other");
    return 0;
  }
  if (m == "allclosed") {
    // Tested before report opens its file: open takes the lowest free descriptor, so it could
    // otherwise fill a gap among 0 to 2.
    bool ok = is_dev_null(0) && is_dev_null(1) && is_dev_null(2);
    ktl::println("nothing to see");
    report(ok ? "all null" : "not null");
    return 0;
  }
  if (m == "sigpipe") {
    write_to_closed_pipe();
    return 0;
  }
  if (m == "atexit") {
    ::atexit([] { ktl::process::exit(5); });
    // The handler registered above calls exit again while this exit is under way, which tests
    // re-entry on a single thread.
    ktl::process::exit(4);
  }
  if (m == "two_exits") {
    // Both threads race to end the process, so either 11 or 12 may win. Status 0 would mean that
    // neither exit took effect.
    std::thread a([] { ktl::process::exit(11); });
    std::thread b([] { ktl::process::exit(12); });
    a.join();
    b.join();
    return 0;
  }
  if (m == "capture") {
    auto buf = ktl::sync::Arc<ktl::sync::Mutex<ktl::Vec<ktl::u8>>>::make();
    (void)ktl::io::set_output_capture(ktl::Some(buf.clone()));
    ktl::println("captured {}", 1);
    (void)ktl::catch_unwind([] { ktl::panic("caught here"); });
    (void)ktl::io::set_output_capture(ktl::None);
    auto g = buf->lock();
    auto& bytes = *g.ok_ref();
    // The capture has been removed by now, so this goes to the real stdout. Were it still
    // installed, the print would target the very buffer whose lock g holds.
    ktl::print("[{}]", ktl::str::from_utf8(bytes.as_slice()).unwrap());
    return 0;
  }
  if (m == "stdin") {
    ktl::String line;
    ktl::usize lines = 0, bytes = 0;
    for (;;) {
      ktl::usize n = ktl::io::stdin().read_line(line).unwrap();
      if (n == 0) break;
      ++lines;
      // Sums the returned counts, not the length of line, so the total holds even if read_line
      // appends to what is already there.
      bytes += n;
    }
    ktl::println("{} lines {} bytes", lines, bytes);
    return 0;
  }
  if (m == "writev2000") {
    static ktl::u8 byte = 'x';
    // 2000 one-byte slices exceed the 1024 that Linux accepts in one writev. They go to stderr,
    // leaving stdout for the count alone.
    static ktl::io::IoSlice slices[2000];
    for (auto& sl : slices) sl = ktl::io::IoSlice(ktl::Slice<const ktl::u8>(&byte, 1));
    ktl::usize n = ktl::io::stderr().write_vectored(ktl::Slice<const ktl::io::IoSlice>(slices)).unwrap();
    ktl::println("{}", n);
    return 0;
  }
  if (m == "stdin_closed") {
    ktl::String line;
    // The unwrap demands that a closed stdin reads as end of input and not as an error. The
    // read_exact below must fail instead, as it cannot get its one byte.
    ktl::usize n = ktl::io::stdin().read_line(line).unwrap();
    ktl::u8 one[1];
    auto r = ktl::io::stdin().read_exact(ktl::Slice<ktl::u8>(one));
    ktl::println("{} {}", n, r.unwrap_err());
    return 0;
  }
  return 99;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) mode = argv[1];
  if (argc > 2) extra = argv[2];
  // Both SIGPIPE modes run the same body; only the value handed to lang_start_internal differs, 3
  // or 0.
  ktl::u8 sigpipe = strcmp(mode, "sigpipe_dfl") == 0 ? 3 : 0;
  if (sigpipe == 3) mode = "sigpipe";
  return static_cast<int>(lang_start_internal(&run, argc, argv, sigpipe));
}
