// The main thread's lowest stack address, read from /proc/self/maps by
// hand, against the C library's own answer (pthread_getattr_np) for the
// same process under several stack limits; GoogleTest runs tests on the
// main thread.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "ktl/system/sys/pal/unix/main_stack.hpp"

namespace {

ktl::usize libc_lowest_address() {
  pthread_attr_t attr;
  EXPECT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
  void* addr = nullptr;
  size_t size = 0;
  EXPECT_EQ(pthread_attr_getstack(&attr, &addr, &size), 0);
  pthread_attr_destroy(&attr);
  return reinterpret_cast<ktl::usize>(addr);
}

// Sets the soft stack limit for one scope.
class SoftLimit {
 public:
  explicit SoftLimit(rlim_t soft) {
    getrlimit(RLIMIT_STACK, &saved_);
    struct rlimit rl = saved_;
    rl.rlim_cur = soft;
    ok_ = setrlimit(RLIMIT_STACK, &rl) == 0;
  }
  ~SoftLimit() { setrlimit(RLIMIT_STACK, &saved_); }
  bool ok() const { return ok_; }

 private:
  struct rlimit saved_;
  bool ok_;
};

}  // namespace

TEST(MainStack, LowestAddressIsTheCLibrarys) {
  ktl::usize page = static_cast<ktl::usize>(sysconf(_SC_PAGESIZE));
  struct rlimit current;
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &current), 0);
  // The inherited limit; limits that are not page multiples, smaller than
  // the part of the stack above its end (the size wraps and the mapping
  // below bounds it), large, and none.
  rlim_t cases[] = {current.rlim_cur, 1 << 20, (1 << 20) + 123, 4096, 1, rlim_t(1) << 40, RLIM_INFINITY};
  for (rlim_t soft : cases) {
    SCOPED_TRACE(soft);
    SoftLimit limit(soft);
    if (!limit.ok()) continue;  // above this process's hard limit
    ktl::Option<ktl::usize> ours = ktl::sys::pal::unix::main_stack::lowest_address(page);
    ASSERT_TRUE(ours.is_some());
    EXPECT_EQ(ours.unwrap_unchecked(), libc_lowest_address());
  }
}
