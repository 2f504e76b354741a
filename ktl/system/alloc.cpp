// The allocation entry points, the default allocator behind them and the
// allocation-failure path.
#include "ktl/system/alloc.hpp"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/system/sys/stdio/stderr_raw.hpp"

using ktl::usize;

namespace {
// Alignment that malloc, calloc and realloc are relied on to provide; larger requests go to
// posix_memalign.
constexpr usize MIN_ALIGN = 16;

void* aligned_malloc(usize size, usize align) {
  void* out = nullptr;
  // posix_memalign accepts only multiples of sizeof(void*), so on a 64-bit target an alignment of
  // 4 is raised to 8.
  usize a = align > sizeof(void*) ? align : sizeof(void*);
  if (posix_memalign(&out, a, size) != 0) return nullptr;
  return out;
}

// Null stands for default_alloc_error_hook.
std::atomic<ktl::alloc::AllocErrorHook> HOOK{nullptr};
}  // namespace

extern "C" {

void* __tdl_alloc(usize size, usize align) {
  // The size must reach the alignment because malloc may align a small block only for objects that
  // fit in it: 8 bytes at alignment 16 take the other path.
  if (align <= MIN_ALIGN && align <= size) return malloc(size);
  return aligned_malloc(size, align);
}

void* __tdl_alloc_zeroed(usize size, usize align) {
  if (align <= MIN_ALIGN && align <= size) return calloc(size, 1);
  void* p = aligned_malloc(size, align);
  if (p != nullptr) memset(p, 0, size);
  return p;
}

void __tdl_dealloc(void* ptr, usize, usize) { free(ptr); }

void* __tdl_realloc(void* ptr, usize old_size, usize align, usize new_size) {
  if (align <= MIN_ALIGN && align <= new_size) return realloc(ptr, new_size);
  // realloc would not preserve a larger alignment, so the block is moved by hand. The old one is
  // freed only after the copy, so it stays intact when the new allocation fails.
  void* p = aligned_malloc(new_size, align);
  if (p == nullptr) return nullptr;
  // Copying the smaller size keeps within both blocks: going from 64 to 32 bytes copies 32, and so
  // does 32 to 64.
  memcpy(p, ptr, old_size < new_size ? old_size : new_size);
  free(ptr);
  return p;
}

void* __tova_alloc(usize size, usize align) { return __tdl_alloc(size, align); }
void __tova_dealloc(void* ptr, usize size, usize align) { __tdl_dealloc(ptr, size, align); }
void* __tova_realloc(void* ptr, usize old_size, usize align, usize new_size) {
  return __tdl_realloc(ptr, old_size, align, new_size);
}
void* __tova_alloc_zeroed(usize size, usize align) { return __tdl_alloc_zeroed(size, align); }

void __tova_alloc_error_handler(usize size, usize align) {
  ktl::alloc::tova_oom(ktl::alloc::Layout::from_size_align_unchecked(size, align));
}

ktl::u8 __tova_alloc_error_handler_should_panic_v2() { return 0; }

void __tdl_alloc_error_handler(usize size, usize) {
  if (__tova_alloc_error_handler_should_panic_v2() != 0)
    ktl::panic("memory allocation of {} bytes failed", size);
  ktl::fmt::ArgStorage<usize> st;
  ktl::fmt::FormatString<usize> fs("memory allocation of {} bytes failed");
  ktl::panicking::panic_nounwind_fmt(fs.bind(st, size), false, fs.location());
}

}  // extern "C"

namespace ktl::alloc {

void handle_alloc_error(Layout layout) { __tova_alloc_error_handler(layout.size(), layout.align()); }

void tova_oom(Layout layout) {
  AllocErrorHook hook = HOOK.load(std::memory_order_acquire);
  if (hook == nullptr) hook = &default_alloc_error_hook;
  hook(layout);
  ::abort();
}

void set_alloc_error_hook(AllocErrorHook hook) { HOOK.store(hook, std::memory_order_release); }

AllocErrorHook take_alloc_error_hook() {
  // One exchange both reads and clears the hook, so two concurrent callers cannot both receive it.
  AllocErrorHook prev = HOOK.exchange(nullptr, std::memory_order_acq_rel);
  return prev != nullptr ? prev : &default_alloc_error_hook;
}

void default_alloc_error_hook(Layout layout) {
  if (__tova_alloc_error_handler_should_panic_v2() != 0)
    ktl::panic("memory allocation of {} bytes failed", layout.size());
  // Built on the stack and written with one write(2): the failure path must
  // not allocate, lock, or interleave with other threads' output.
  static constexpr char head[] = "memory allocation of ";
  static constexpr char tail[] = " bytes failed\n";
  // Twenty digits hold the largest 64-bit value, 18446744073709551615; each -1 leaves out a
  // literal's terminating NUL.
  u8 line[sizeof(head) - 1 + 20 + sizeof(tail) - 1];
  usize n = 0;
  for (usize i = 0; i + 1 < sizeof(head); ++i) line[n++] = static_cast<u8>(head[i]);
  u8 digits[20];
  usize d = 0;
  usize size = layout.size();
  // Digits come out lowest first, so 120 is stored as 0, 2, 1 and copied back in reverse below.
  // The do-while gives a size of 0 its one digit.
  do {
    digits[d++] = static_cast<u8>('0' + size % 10);
    size /= 10;
  } while (size != 0);
  while (d != 0) line[n++] = digits[--d];
  for (usize i = 0; i + 1 < sizeof(tail); ++i) line[n++] = static_cast<u8>(tail[i]);
  sys::stdio::write_stderr_once(line, n);
}

}  // namespace ktl::alloc
