/*
 * Fills a buffer from the getrandom call and reads whatever part is still missing from
 * "/dev/urandom". Process-wide atomics remember which kernel features were refused, so later calls
 * skip them, and the device file is opened once and shared. On the device path, a strong request
 * first waits for the pool, while an insecure one skips that wait.
 */
#include "ktl/system/sys/random/linux.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/system/fs.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/sync/once_lock.hpp"
#include "ktl/system/sys/pal/unix/weak.hpp"

namespace ktl::sys::random {

namespace {

// The kernel's flag values (GRND_NONBLOCK = 1, GRND_INSECURE = 4).
static_assert(GRND_NONBLOCK == 1 && GRND_INSECURE == 4);

// Starts true and only ever turns false. Relaxed order is enough, since no other data is published
// through it and a stale true costs just one more failing call.
std::atomic<bool> GETRANDOM_AVAILABLE{true};
std::atomic<bool> GRND_INSECURE_AVAILABLE{true};
std::atomic<bool> URANDOM_READY{false};
constinit ktl::sync::OnceLock<ktl::fs::File> DEVICE;

// Waits until the kernel's pool is initialised: "/dev/random" turns
// readable then.
void wait_for_pool() {
  int fd;
  do {
    fd = ::open("/dev/random", O_RDONLY | O_CLOEXEC);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) ktl::panic("failed to open /dev/random: {:?}", io::Error::last_os_error());
  // Another thread may set the flag first, which ends the loop without a poll. The timeout of -1
  // means that poll returns only on readiness or an error.
  while (!URANDOM_READY.load(std::memory_order_acquire)) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, -1);
    if (r == 1) {
      if (p.revents != POLLIN) ktl::panic("assertion `left == right` failed\n  left: {}\n right: {}", p.revents, POLLIN);
      URANDOM_READY.store(true, std::memory_order_release);
      break;
    }
    if (r == -1 && errno == EINTR) continue;
    ktl::panic("poll(\"/dev/random\") failed");
  }
  ::close(fd);
}

void from_device(Slice<u8> bytes, bool insecure) {
  if (!insecure && !URANDOM_READY.load(std::memory_order_acquire)) wait_for_pool();
  auto file = DEVICE.get_or_try_init([] { return ktl::fs::File::open(ktl::Path("/dev/urandom")); });
  if (file.is_err()) ktl::panic("failed to generate random data: {:?}", file.err_ref());
  // Reading needs no exclusive access to the shared file: each read of the
  // descriptor takes what it asks for.
  ktl::fs::File& f = const_cast<ktl::fs::File&>(*std::move(file).unwrap_unchecked());
  io::Result<void> r = f.read_exact(bytes);
  if (r.is_err()) ktl::panic("failed to generate random data: {:?}", r.err_ref());
}

}  // namespace

void getrandom(Slice<u8> bytes, bool insecure) {
  u8* p = bytes.as_ptr();
  usize left = bytes.len();
  if (left == 0) return;
  if (GETRANDOM_AVAILABLE.load(std::memory_order_relaxed)) {
    // A short count moves p and left on, so a fallback resumes where this loop stopped: 300 bytes
    // asked and 256 delivered leaves 44.
    while (left > 0) {
      unsigned flags = 0;
      if (insecure)
        flags = GRND_INSECURE_AVAILABLE.load(std::memory_order_relaxed) ? GRND_INSECURE : GRND_NONBLOCK;
      ssize_t r = pal::unix::weak::getrandom(p, left, flags);
      if (r >= 0) {
        p += r;
        left -= static_cast<usize>(r);
        continue;
      }
      int e = errno;
      if (e == EINTR) continue;
      // A kernel without GRND_INSECURE rejects it with EINVAL; clearing the flag makes the next
      // turn use GRND_NONBLOCK.
      if (e == EINVAL && flags == GRND_INSECURE) {
        GRND_INSECURE_AVAILABLE.store(false, std::memory_order_relaxed);
        continue;
      }
      // The pool is not initialised yet. Only this call goes to the device; GETRANDOM_AVAILABLE
      // stays true, so later calls try again.
      if (e == EAGAIN && flags == GRND_NONBLOCK) break;
      // The call is missing or forbidden, which is taken as lasting for the whole process.
      if (e == ENOSYS || e == EPERM) {
        GETRANDOM_AVAILABLE.store(false, std::memory_order_relaxed);
        break;
      }
      ktl::panic("failed to generate random data");
    }
    if (left == 0) return;
  }
  from_device(Slice<u8>(p, left), insecure);
}

Keys hashmap_random_keys() {
  u8 b[16];
  getrandom(Slice<u8>(b, 16), true);
  Keys k;
  // Copying the bytes avoids a cast that would need b to be aligned for u64.
  std::memcpy(&k.k0, b, 8);
  std::memcpy(&k.k1, b + 8, 8);
  return k;
}

namespace detail {
bool getrandom_available() { return GETRANDOM_AVAILABLE.load(std::memory_order_relaxed); }
bool grnd_insecure_available() { return GRND_INSECURE_AVAILABLE.load(std::memory_order_relaxed); }
}  // namespace detail

}  // namespace ktl::sys::random
