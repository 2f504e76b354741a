// Counting replacements of glibc's malloc family, for tests that check which
// route the allocator takes. Include in exactly one file of a test binary:
// definitions in the executable take the place of libc's for every caller,
// the statically linked library included. Each forwards to glibc's own
// allocator, so blocks stay interchangeable with libc's.
//
// Under AddressSanitizer the runtime owns these symbols; the replacements are
// left out and `ktl_test::malloc_counting_available()` is false.
#pragma once
#include <errno.h>
#include <stddef.h>

namespace ktl_test {

struct MallocCounts {
  int malloc = 0, calloc = 0, realloc = 0, posix_memalign = 0, free = 0;
  size_t last_size = 0;   // size of the last counted request
  size_t last_align = 0;  // alignment of the last posix_memalign
};

// Counts only while armed, so that the test framework's own allocations do
// not disturb the figures.
inline bool g_malloc_armed = false;
inline MallocCounts g_malloc_counts;

// Counts the malloc-family calls made while it lives.
class MallocCounter {
 public:
  MallocCounter() {
    g_malloc_counts = {};
    g_malloc_armed = true;
  }
  ~MallocCounter() { g_malloc_armed = false; }
  MallocCounts counts() const { return g_malloc_counts; }
};

constexpr bool malloc_counting_available() {
#ifdef KTL_SANITIZED
  return false;
#else
  return true;
#endif
}

}  // namespace ktl_test

#ifndef KTL_SANITIZED
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) noexcept {
  if (ktl_test::g_malloc_armed) {
    ++ktl_test::g_malloc_counts.malloc;
    ktl_test::g_malloc_counts.last_size = n;
  }
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) noexcept {
  if (ktl_test::g_malloc_armed) {
    ++ktl_test::g_malloc_counts.calloc;
    ktl_test::g_malloc_counts.last_size = n * m;
  }
  return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) noexcept {
  if (ktl_test::g_malloc_armed) {
    ++ktl_test::g_malloc_counts.realloc;
    ktl_test::g_malloc_counts.last_size = n;
  }
  return __libc_realloc(p, n);
}
int posix_memalign(void** out, size_t align, size_t n) noexcept {
  if (ktl_test::g_malloc_armed) {
    ++ktl_test::g_malloc_counts.posix_memalign;
    ktl_test::g_malloc_counts.last_size = n;
    ktl_test::g_malloc_counts.last_align = align;
  }
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(align, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) noexcept {
  if (ktl_test::g_malloc_armed && p != nullptr) ++ktl_test::g_malloc_counts.free;
  __libc_free(p);
}
}
#endif
