// The system-call conventions: result conversion, EINTR retry, C-string
// staging, run-time symbol lookup and the remove_file example.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ktl/heap/ffi/c_string.hpp"
#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/sys/fs/remove_file.hpp"
#include "ktl/system/sys/pal/common/small_c_string.hpp"
#include "ktl/system/sys/pal/unix/cvt.hpp"
#include "ktl/system/sys/pal/unix/weak.hpp"
#include "tests/support/child.hpp"

using ktl::io::Error;
using ktl::io::ErrorKind;
namespace unix_ = ktl::sys::pal::unix;
namespace common = ktl::sys::pal::common;

namespace {
// Checks how system-call results become library results and how byte strings reach calls that want
// C strings. A return of -1 takes its error from errno, while cvt_nz takes it from the returned
// number. Paths go through a helper that adds the terminator in a stack or heap copy, chosen by
// length, and remove_file combines both steps. The last tests look up libc functions at run time
// and compare them with raw system calls. Since errno is overwritten by later calls, the tests set
// it right before a conversion and read it right after a call.
std::string S(const ktl::String& s) { return std::string(s.as_str().sv()); }
// The slice borrows the string's storage. A temporary argument such as dir + "/missing" lasts only
// until the end of the full expression, which is long enough for the calls below.
ktl::Slice<const ktl::u8> bytes_of(const std::string& s) {
  return ktl::Slice<const ktl::u8>(reinterpret_cast<const ktl::u8*>(s.data()), s.size());
}
std::string temp_dir() {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/ktl_cvt_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "";
}
// Any stat failure counts as absent, not only a missing file.
bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}
void touch(const std::string& p) {
  int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  // A fatal assertion leaves only this function; the calling test goes on with the failure
  // recorded.
  ASSERT_GE(fd, 0) << p;
  ::close(fd);
}
}  // namespace

TEST(Cvt, MinusOneBecomesLastOsError) {
  errno = ENOENT;
  ktl::io::Result<int> r = unix_::cvt(-1);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.err_ref().raw_os_error(), ktl::Some(ENOENT));
  // A second code and a wider type show that errno is read anew for each conversion and that the
  // value type follows the argument.
  errno = EBADF;
  ktl::io::Result<long> w = unix_::cvt(-1L);
  ASSERT_TRUE(w.is_err());
  EXPECT_EQ(w.err_ref().raw_os_error(), ktl::Some(EBADF));
  // Every other value, negative ones included, is a success.
  for (int v : {0, 1, 7, -2, 0x7fffffff}) {
    ktl::io::Result<int> ok = unix_::cvt(v);
    ASSERT_TRUE(ok.is_ok()) << v;
    EXPECT_EQ(ok.ok_ref(), v);
  }
  // Evaluated at compile time, for an int and for a long argument.
  static_assert(unix_::is_minus_one(-1) && !unix_::is_minus_one(1L));
}

TEST(Cvt, RetryOnlyOnEintr) {
  int calls = 0;
  // The closure is run again while it returns -1 with errno at EINTR: runs 1 and 2 fail that way
  // and run 3 returns 7, so the count ends at 3. The closure must therefore be fit to run more
  // than once.
  ktl::io::Result<int> r = unix_::cvt_r([&] {
    ++calls;
    if (calls < 3) {
      errno = EINTR;
      return -1;
    }
    return 7;
  });
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.ok_ref(), 7);
  EXPECT_EQ(calls, 3);

  calls = 0;
  ktl::io::Result<long> e = unix_::cvt_r([&] {
    ++calls;
    // EAGAIN is an error for the caller to handle, so the first failure is final and the count
    // stays at 1.
    errno = EAGAIN;
    return -1L;
  });
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(e.err_ref().kind(), ErrorKind::WouldBlock);
  EXPECT_EQ(calls, 1);
}

TEST(Cvt, NonZeroErrorNumber) {
  EXPECT_TRUE(unix_::cvt_nz(0).is_ok());
  // Cleared so that a conversion that read errno would show code 0 instead of EAGAIN.
  errno = 0;
  ktl::io::Result<void> r = unix_::cvt_nz(EAGAIN);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.err_ref().raw_os_error(), ktl::Some(EAGAIN));  // not errno
  EXPECT_EQ(r.err_ref().kind(), ErrorKind::WouldBlock);
}

// Both routes hand over the same bytes plus one terminator.
TEST(SmallCString, StackAndHeapRoutesAt383And384) {
  // 383 and 384 lie on either side of the switch: 383 bytes plus the terminator still fit in 384,
  // one more byte does not.
  for (size_t n : {size_t(0), size_t(1), size_t(383), size_t(384), size_t(1000)}) {
    std::string s(n, 'a');
    // Cycling letters make a shifted or misplaced copy visible, which a uniform fill would hide.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    int calls = 0;
    // Only the address is kept for comparison; the copy itself is read only inside the callback.
    const void* where = nullptr;
    // Marks where this test's stack frame is, as the reference point for the distance check.
    int local = 0;
    const void* local_addr = &local;
    ktl::io::Result<size_t> r = common::run_with_cstr(bytes_of(s), [&](const ktl::ffi::CStr& c) {
      ++calls;
      where = c.as_ptr();
      EXPECT_EQ(c.count_bytes(), n);
      EXPECT_EQ(std::memcmp(c.as_ptr(), s.data(), n), 0);
      EXPECT_EQ(c.as_ptr()[n], 0);
      // The input slice carries no promise of a terminator, so the callback must receive a copy
      // and not the input's own storage.
      EXPECT_NE(static_cast<const void*>(c.as_ptr()), static_cast<const void*>(s.data()));
      return ktl::io::Result<size_t>(ktl::Ok(c.count_bytes()));
    });
    ASSERT_TRUE(r.is_ok());
    EXPECT_EQ(r.ok_ref(), n);
    EXPECT_EQ(calls, 1);
    // A sanitizer may place locals away from the real stack, which would make the distance
    // meaningless.
    if (!ktl_test::under_sanitizer()) {
      // Below 384 bytes the copy lives in the caller's stack frame.
      auto distance = reinterpret_cast<const char*>(where) - reinterpret_cast<const char*>(local_addr);
      // A copy within 64 KiB of the local counts as being on the stack; a heap block is expected
      // to lie much further away.
      bool near_stack = distance > -65536 && distance < 65536;
      EXPECT_EQ(near_stack, n < common::MAX_STACK_ALLOCATION) << n;
    }
  }
}

TEST(SmallCString, InteriorNulOnBothRoutes) {
  for (size_t n : {size_t(1), size_t(10), size_t(383), size_t(384), size_t(900)}) {
    // First, middle and last byte. For n = 1 these are all position 0, so that length repeats one
    // case.
    for (size_t pos : {size_t(0), n / 2, n - 1}) {
      std::string s(n, 'x');
      s[pos] = '\0';
      int calls = 0;
      ktl::io::Result<void> r = common::run_with_cstr(bytes_of(s), [&](const ktl::ffi::CStr&) {
        ++calls;
        return ktl::io::Result<void>(ktl::Ok());
      });
      ASSERT_TRUE(r.is_err()) << n << " " << pos;
      // The check comes before the callback, so no call can be made with a name cut off at the
      // NUL.
      EXPECT_EQ(calls, 0);
      EXPECT_EQ(r.err_ref().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(S(ktl::format("{}", r.err_ref())), "file name contained an unexpected NUL byte");
      // Equal bits show that both routes return the same constant error, not merely one with the
      // same text.
      EXPECT_EQ(r.err_ref().repr().bits(), Error(common::NUL_ERR).repr().bits());
    }
  }
}

TEST(SmallCString, CallbackErrorIsPassedThrough) {
  // Long enough for the heap route, so an error from the callback is seen to pass unchanged
  // through both routes.
  std::string longp(500, 'p');
  for (const std::string& s : {std::string("short"), longp}) {
    ktl::io::Result<int> r = common::run_path_with_cstr(bytes_of(s), [](const ktl::ffi::CStr&) {
      return ktl::io::Result<int>(ktl::Err(Error::from_raw_os_error(ENOTDIR)));
    });
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.err_ref().kind(), ErrorKind::NotADirectory);
  }
}

TEST(NulErrorConversion, StaticInvalidInput) {
  const ktl::u8 raw[] = {'a', 0, 'b'};
  auto c = ktl::ffi::CString::create(ktl::Slice<const ktl::u8>(raw));
  ASSERT_TRUE(c.is_err());
  // Moves the error out without a check, so the assertion above has to come first.
  Error e = std::move(c).unwrap_err_unchecked();
  EXPECT_EQ(e.kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(e.repr().tag(), ktl::io::Repr::TAG_SIMPLE_MESSAGE);
  EXPECT_EQ(S(ktl::format("{}", e)), "data provided contains a nul byte");
  // Through a result conversion too.
  auto f = []() -> ktl::io::Result<void> {
    const ktl::u8 bad[] = {0};
    auto r = ktl::ffi::CString::create(ktl::Slice<const ktl::u8>(bad));
    // The error here is the C-string one, while the function returns an io result; the conversion
    // happens in this return statement.
    if (r.is_err()) return ktl::Err(std::move(r).unwrap_err_unchecked());
    return ktl::Ok();
  };
  EXPECT_EQ(S(ktl::format("{:?}", f())),
            "Err(Error { kind: InvalidInput, message: \"data provided contains a nul byte\" })");
}

TEST(RemoveFile, MissingExistingNulAndLong) {
  std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  // Missing: NotFound with code 2.
  ktl::io::Result<void> r = ktl::sys::fs::remove_file(bytes_of(dir + "/missing"));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.err_ref().kind(), ErrorKind::NotFound);
  EXPECT_EQ(r.err_ref().raw_os_error(), ktl::Some(2));
  EXPECT_EQ(S(ktl::format("{}", r.err_ref())), "No such file or directory (os error 2)");
  std::string missing = dir + "/missing";
  // The statement runs in a child process, so the panic does not end this test. The expected text
  // is a regular expression, hence the escaped parentheses and braces.
  EXPECT_DEATH(ktl::sys::fs::remove_file(bytes_of(missing)).unwrap(),
               "called `Result::unwrap\\(\\)` on an `Err` value: Os \\{ code: 2, kind: NotFound, "
               "message: \"No such file or directory\" \\}");

  // Existing: removed.
  std::string file = dir + "/f";
  touch(file);
  ASSERT_TRUE(ktl::sys::fs::remove_file(bytes_of(file)).is_ok());
  EXPECT_FALSE(exists(file));

  // An interior NUL must not unlink the prefix.
  touch(file);
  // The NUL is added as a counted string, because building from a literal would stop at it and
  // lose the tail.
  std::string with_nul = file + std::string(1, '\0') + "tail";
  r = ktl::sys::fs::remove_file(bytes_of(with_nul));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.err_ref().kind(), ErrorKind::InvalidInput);
  EXPECT_TRUE(exists(file));

  // A path of 384 bytes or more takes the heap route and still works.
  std::string longp = dir;
  while (longp.size() < 600) longp += "/.";
  // Each added "/." names the same directory, so the path grows to at least 602 bytes and still
  // leads to the file f in `dir`.
  longp += "/f";
  ASSERT_GE(longp.size(), 384u);
  ASSERT_TRUE(ktl::sys::fs::remove_file(bytes_of(longp)).is_ok());
  EXPECT_FALSE(exists(file));
  touch(file);
  // The same guard on the heap route: even a NUL at the very end makes the call fail and leaves
  // the file in place.
  r = ktl::sys::fs::remove_file(bytes_of(longp + std::string(1, '\0')));
  ASSERT_TRUE(r.is_err());
  EXPECT_TRUE(exists(file));
  // Has to succeed for the directory to be empty, since rmdir removes only empty directories.
  EXPECT_TRUE(ktl::sys::fs::remove_file(bytes_of(file)).is_ok());
  ::rmdir(dir.c_str());
}

// The call counts need the calls themselves: a program interposes unlink and
// fcntl and prints how often each was reached.
TEST(SyscallCounts, UnlinkAndFcntl) {
  if (ktl_test::under_sanitizer()) GTEST_SKIP() << "interposing libc calls conflicts with the sanitizer runtime";
  auto res = ktl_test::run_program("syscall_count");
  EXPECT_EQ(res.exit_code, 0) << res.err;
  // Names with a NUL do not reach unlink at all, and a missing file costs one call with no retry.
  // For close-on-exec the flag is read once and written only when it is clear.
  EXPECT_EQ(res.out,
            "nul short: unlink 0\n"
            "nul long: unlink 0\n"
            "missing: unlink 1 NotFound 2\n"
            "cloexec already set: getfd 1 setfd 0\n"
            "cloexec clear: getfd 1 setfd 1 now 1\n");
}

TEST(Weak, ExternWeakAndFallback) {
  namespace weak = unix_::weak;
  // A null address stands for a symbol the C library does not have, and get() reports it as none.
  EXPECT_TRUE(weak::ExternWeak<weak::GettidFn>(nullptr).get().is_none());
  EXPECT_TRUE(weak::gettid_fn().get().is_some());  // glibc >= 2.30
  // The raw-call route gives the same answer as the symbol.
  ktl::i64 via_symbol = weak::gettid();
  // The null symbol forces the raw system call even where the C library has the function, so both
  // routes can be compared on one machine.
  ktl::i64 via_syscall = weak::call_or_syscall(weak::ExternWeak<weak::GettidFn>(nullptr), weak::SYS_GETTID);
  EXPECT_EQ(via_symbol, via_syscall);
  EXPECT_EQ(via_symbol, static_cast<ktl::i64>(::syscall(SYS_gettid)));

  ktl::u8 buf[16] = {};
  EXPECT_EQ(weak::call_or_syscall(weak::ExternWeak<weak::GetrandomFn>(nullptr), weak::SYS_GETRANDOM,
                                  static_cast<void*>(buf), sizeof buf, 0u),
            16);
  struct statx stx;
  EXPECT_EQ(weak::statx(AT_FDCWD, "/", 0, STATX_TYPE, &stx), 0);
  EXPECT_TRUE(S_ISDIR(stx.stx_mode));
  // The fallback reports failure as the C library does, with -1 and errno, so callers can treat
  // both routes alike.
  EXPECT_EQ(weak::call_or_syscall(weak::ExternWeak<weak::StatxFn>(nullptr), weak::SYS_STATX,
                                  AT_FDCWD, "/nonexistent_ktl", 0, STATX_TYPE, &stx),
            -1);
  EXPECT_EQ(errno, ENOENT);
  int pfd = weak::pidfd_open(::getpid(), 0);
  // The kernel may lack or refuse pidfds, so the rest runs only if one was opened. Signal 0
  // delivers nothing and only checks that the target can be signalled.
  if (pfd >= 0) {
    EXPECT_EQ(weak::pidfd_send_signal(pfd, 0, nullptr, 0), 0);
    ::close(pfd);
  }
}

TEST(Weak, DlsymWeakFirstLookupRace) {
  namespace weak = unix_::weak;
  static weak::DlsymWeak<pid_t()> sym("getppid");
  std::vector<std::thread> threads;
  // Sized before the threads start; each thread writes only its own element, so no lock is needed,
  // and join makes the writes visible here.
  std::vector<pid_t (*)()> seen(8, nullptr);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { seen[i] = sym.get().unwrap_or(nullptr); });
  for (auto& t : threads) t.join();
  for (auto* f : seen) EXPECT_EQ(f, seen[0]);
  // Eight null results would also be equal, so the loop above proves nothing without this check.
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0](), ::getppid());
}

TEST(Weak, DlsymWeakCachesTheLookup) {
  namespace weak = unix_::weak;
  static weak::DlsymWeak<pid_t()> present("getpid");
  static weak::DlsymWeak<int()> absent("ktl_no_such_symbol_anywhere");
  // The second round must repeat the answers of the first, for the missing symbol as well as for
  // the present one.
  for (int i = 0; i < 2; ++i) {
    auto f = present.get();
    ASSERT_TRUE(f.is_some());
    EXPECT_EQ(f.unwrap()(), ::getpid());
    EXPECT_TRUE(absent.get().is_none());
  }
  // A lookup yields only an address, so the function type given here must match the real function.
  // The symbol is internal to glibc and may be absent, which is why the result is tested before
  // use.
  static weak::DlsymWeak<size_t(const pthread_attr_t*)> minstack("__pthread_get_minstack");
  auto m = minstack.get();
  if (m.is_some()) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    EXPECT_GE(m.unwrap()(&attr), 16384u);
    pthread_attr_destroy(&attr);
  }
}
