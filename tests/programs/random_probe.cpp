// Random bytes and hash keys seen from a separate process. This program's
// getrandom interposes the C library's for libktl.so, so that a test can
// make the kernel call fail.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ktl/ktl.hpp"
#include "ktl/system/sys/random/linux.hpp"

// Replaces getrandom for the whole process with a version that counts calls, records their flags
// and can be told to fail, then drives the library's random functions and prints the outcome. The
// mode sets the failure switches first, and the interposed function reads them on every later
// call. The counters are never reset, so each printed count includes the calls of earlier steps.
static int g_fail_errno = 0;      // getrandom fails with this; 0: pass to the kernel
static bool g_reject_insecure = false;
static int g_calls = 0;
static std::vector<unsigned> g_flags;

// Counts before deciding the result, so failed calls show up too. It forwards through syscall
// because calling getrandom by name would come back here.
extern "C" ssize_t getrandom(void* buf, size_t len, unsigned flags) {
  ++g_calls;
  g_flags.push_back(flags);
  if (g_fail_errno != 0) {
    errno = g_fail_errno;
    return -1;
  }
  // Only calls with flag bit 4 set are refused; flags 0, for instance, still go to the kernel.
  if (g_reject_insecure && (flags & 4) != 0) {
    errno = EINVAL;
    return -1;
  }
  return syscall(SYS_getrandom, buf, len, flags);
}

// Tolerates the odd zero that random data contains: of 64 bytes at most 15 may be zero. An
// untouched buffer has 64 and fails.
static bool filled(const unsigned char* b, size_t n) {
  size_t zero = 0;
  for (size_t i = 0; i < n; ++i) zero += b[i] == 0;
  return zero < n / 4;
}

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hashes") {
    ktl::hash::DefaultHasher fixed;
    fixed.write_str("tova");
    ktl::hash::RandomState s;
    printf("%llu\n%llu\n", static_cast<unsigned long long>(fixed.finish()),
           static_cast<unsigned long long>(s.hash_one(ktl::str("tova"))));
    return 0;
  }
  if (mode == "fallback") {
    g_fail_errno = strcmp(argv[2], "EPERM") == 0 ? EPERM : ENOSYS;
    unsigned char buf[64] = {};
    // A slice of length zero, asked for before anything else, so the count printed next shows
    // whether an empty request reaches getrandom at all.
    ktl::sys::random::fill_bytes(ktl::Slice<ktl::u8>(buf, 0));
    printf("empty: calls %d\n", g_calls);
    ktl::sys::random::fill_bytes(ktl::Slice<ktl::u8>(buf, sizeof buf));
    printf("first: calls %d filled %d available %d\n", g_calls, filled(buf, sizeof buf),
           ktl::sys::random::detail::getrandom_available());
    // Cleared so that bytes left from the first fill cannot make the second one look successful.
    memset(buf, 0, sizeof buf);
    ktl::sys::random::fill_bytes(ktl::Slice<ktl::u8>(buf, sizeof buf));
    printf("later: calls %d filled %d\n", g_calls, filled(buf, sizeof buf));
    ktl::hash::RandomKeys k = ktl::hash::hashmap_random_keys();
    printf("keys: calls %d differ %d\n", g_calls, k.k0 != k.k1);
    return 0;
  }
  if (mode == "no-insecure") {
    g_reject_insecure = true;
    (void)ktl::hash::hashmap_random_keys();
    unsigned char buf[8];
    ktl::sys::random::fill_bytes(ktl::Slice<ktl::u8>(buf, sizeof buf));
    printf("flags");
    for (unsigned f : g_flags) printf(" %u", f);
    printf("\ninsecure available %d\n", ktl::sys::random::detail::grnd_insecure_available());
    return 0;
  }
  return 2;
}
