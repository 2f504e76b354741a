// Counts the copy system calls io::copy and fs::copy reach: this program's
// definitions interpose the C library's for libktl.so and forward to the
// kernel. With the argument "enosys" or "eperm", copy_file_range fails with
// that error as in a sandbox that filters it. With "eintr", every other call
// of the three fails with EINTR and the others move at most 64 KiB, as under
// a signal handler installed without SA_RESTART.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "ktl/system/fs.hpp"
#include "ktl/system/io/adapters.hpp"
#include "ktl/system/io/buffered/buf_reader.hpp"
#include "ktl/system/io/copy.hpp"
#include "ktl/system/io/pipe.hpp"

static int g_cfr = 0, g_sendfile = 0, g_splice = 0, g_read = 0;
static int g_cfr_errno = 0;
static bool g_eintr = false;
static int g_eintr_turn = 0;

// In "eintr" mode: true on every other call (which then fails with EINTR);
// the calls that go through are cut to 64 KiB.
static bool interrupted(size_t& len) {
  if (!g_eintr) return false;
  if (g_eintr_turn++ % 2 == 0) {
    errno = EINTR;
    return true;
  }
  if (len > 65536) len = 65536;
  return false;
}

extern "C" ssize_t copy_file_range(int in, off64_t* off_in, int out, off64_t* off_out, size_t len,
                                   unsigned flags) {
  ++g_cfr;
  if (g_cfr_errno != 0) {
    errno = g_cfr_errno;
    return -1;
  }
  if (interrupted(len)) return -1;
  return syscall(SYS_copy_file_range, in, off_in, out, off_out, len, flags);
}
extern "C" ssize_t sendfile64(int out, int in, off64_t* off, size_t n) noexcept {
  ++g_sendfile;
  if (interrupted(n)) return -1;
  return syscall(SYS_sendfile, out, in, off, n);
}
extern "C" ssize_t sendfile(int out, int in, off_t* off, size_t n) noexcept {
  ++g_sendfile;
  if (interrupted(n)) return -1;
  return syscall(SYS_sendfile, out, in, off, n);
}
extern "C" ssize_t splice(int in, off64_t* off_in, int out, off64_t* off_out, size_t len,
                          unsigned flags) {
  ++g_splice;
  if (interrupted(len)) return -1;
  return syscall(SYS_splice, in, off_in, out, off_out, len, flags);
}
extern "C" ssize_t read(int fd, void* buf, size_t n) {
  ++g_read;
  return syscall(SYS_read, fd, buf, n);
}

static std::string g_dir;
static ktl::Path path(const std::string& s) { return ktl::Path::from_sv(s); }
// Fills the file with a repeating alphabet, so a copy taken from a wrong offset differs unless it
// is off by a multiple of 26.
static void make_file(const std::string& name, size_t size) {
  std::string data(size, 'z');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
  if (ktl::fs::write(path(g_dir + "/" + name), ktl::Slice<const ktl::u8>(reinterpret_cast<const ktl::u8*>(data.data()), data.size())).is_err())
    exit(3);
}
static ktl::fs::File open_r(const std::string& n) { return ktl::fs::File::open(path(g_dir + "/" + n)).unwrap(); }
static ktl::fs::File open_w(const std::string& n) { return ktl::fs::File::create(path(g_dir + "/" + n)).unwrap(); }
static void reset() { g_cfr = g_sendfile = g_splice = g_read = 0; }
// A failed copy prints 0 bytes. Reads are reported only as "0" or "some", so the output does not
// depend on how large the chunks of a read loop are.
static void report(const char* what, ktl::io::Result<ktl::u64> r) {
  printf("%s: %llu cfr %d sendfile %d splice %d reads %s\n", what,
         r.is_ok() ? static_cast<unsigned long long>(r.ok_ref()) : 0ull, g_cfr, g_sendfile, g_splice,
         g_read == 0 ? "0" : "some");
}

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "normal";
  if (mode == "enosys") g_cfr_errno = ENOSYS;
  if (mode == "eperm") g_cfr_errno = EPERM;
  char tmpl[] = "/tmp/ktl_kcopy_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 2;
  g_dir = tmpl;
  make_file("empty", 0);
  make_file("small", 1000);
  make_file("big", 1 << 20);

  auto same = [](const std::string& a, const std::string& b, size_t from, size_t n) {
    auto x = ktl::fs::read(path(g_dir + "/" + a)).unwrap();
    auto y = ktl::fs::read(path(g_dir + "/" + b)).unwrap();
    return y.len() == n && memcmp(x.as_ptr() + from, y.as_ptr(), n) == 0;
  };
  if (mode == "eintr") {
    // Every loop keeps going after EINTR and keeps the bytes already copied.
    g_eintr = true;
    {
      auto in = open_r("big");
      auto out = open_w("o_big");
      reset();
      report("file to file", ktl::io::copy(in, out));
    }
    {
      auto p = ktl::io::pipe().unwrap();
      auto in = open_r("small");
      if (ktl::io::copy(in, p.second).is_err()) return 5;
      { auto w = std::move(p.second); }
      auto out = open_w("o_pipe");
      reset();
      report("pipe to file", ktl::io::copy(p.first, out));
    }
    reset();
    report("fs::copy", ktl::fs::copy(path(g_dir + "/big"), path(g_dir + "/o_fscopy")));
    // copy_file_range refused (it is known to exist, so no probe): the copy
    // goes on through sendfile.
    g_cfr_errno = ENOSYS;
    reset();
    report("fs::copy by sendfile", ktl::fs::copy(path(g_dir + "/big"), path(g_dir + "/o_sendfile")));
    printf("contents: %d %d %d %d\n", same("big", "o_big", 0, 1 << 20), same("small", "o_pipe", 0, 1000),
           same("big", "o_fscopy", 0, 1 << 20), same("big", "o_sendfile", 0, 1 << 20));
  } else if (mode != "normal") {
    // The first copy probes once; the next goes straight to sendfile.
    for (int i = 0; i < 2; ++i) {
      auto in = open_r("small");
      auto out = open_w("o_sandbox");
      reset();
      report(i == 0 ? "first" : "second", ktl::io::copy(in, out));
    }
    reset();
    report("fs::copy", ktl::fs::copy(path(g_dir + "/big"), path(g_dir + "/o_fscopy")));
  } else {
    {
      auto in = open_r("empty");
      auto out = open_w("o_empty");
      reset();
      report("empty file", ktl::io::copy(in, out));
    }
    {
      auto in = open_r("big");
      auto out = open_w("o_big");
      reset();
      report("file to file", ktl::io::copy(in, out));
    }
    {
      auto p = ktl::io::pipe().unwrap();
      auto in = open_r("small");
      reset();
      report("file to pipe", ktl::io::copy(in, p.second));
      { auto w = std::move(p.second); }
      auto out = open_w("o_pipe");
      reset();
      report("pipe to file", ktl::io::copy(p.first, out));
    }
    {
      auto in = open_r("small");
      ktl::io::BufReader<ktl::fs::File> br(std::move(in), 16);
      ktl::u8 six[6];
      if (br.read_exact(ktl::Slice<ktl::u8>(six, 6)).is_err()) return 4;
      auto out = open_w("o_buf");
      reset();
      report("bufreader with 10 buffered", ktl::io::copy(br, out));
    }
    {
      auto in = open_r("big");
      auto t = ktl::io::take(std::move(in), 100);
      auto out = open_w("o_take");
      reset();
      report("take 100", ktl::io::copy(t, out));
      printf("take limit after: %llu\n", static_cast<unsigned long long>(t.limit()));
    }
    reset();
    report("fs::copy", ktl::fs::copy(path(g_dir + "/big"), path(g_dir + "/o_fscopy")));
    reset();
    report("fs::copy empty", ktl::fs::copy(path(g_dir + "/empty"), path(g_dir + "/o_fsempty")));
    // Contents arrived intact.
    printf("contents: %d %d %d %d %d\n", same("big", "o_big", 0, 1 << 20), same("small", "o_pipe", 0, 1000),
           same("small", "o_buf", 6, 994), same("big", "o_take", 0, 100), same("big", "o_fscopy", 0, 1 << 20));
  }
  printf("probe state %d sendfile %d splice %d\n", ktl::sys::pal::unix::kernel_copy::has_copy_file_range(),
         ktl::sys::pal::unix::kernel_copy::has_sendfile(), ktl::sys::pal::unix::kernel_copy::has_splice());
  if (ktl::fs::remove_dir_all(path(g_dir)).is_err()) return 6;
  return 0;
}
