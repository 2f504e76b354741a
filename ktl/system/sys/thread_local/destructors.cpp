#include "ktl/system/internal/thread_local/destructors.hpp"

#include <stdlib.h>

#include <cstring>

#include "ktl/foundation/alloc/layout.hpp"
#include "ktl/heap/alloc.hpp"
#include "ktl/system/sys/stdio/stderr_raw.hpp"
#include "ktl/system/sys/thread_local/guard.hpp"

extern "C" {
// Weak, so its address is null when the C library lacks it; register_ tests that before calling.
int __cxa_thread_atexit_impl(void (*dtor)(void*), void* obj, void* dso_symbol)
    __attribute__((weak));
extern void* __dso_handle;
}

namespace ktl::thread::detail {

void tls_fatal(str text) {
  static constexpr char PREFIX[] = "fatal runtime error: ";
  static constexpr char SUFFIX[] = ", aborting\n";
  u8 buf[512];
  usize n = 0;
  auto put = [&](const void* p, usize len) {
    if (len > sizeof(buf) - n) len = sizeof(buf) - n;
    std::memcpy(buf + n, p, len);
    n += len;
  };
  put(PREFIX, sizeof(PREFIX) - 1);
  put(text.as_ptr(), text.len());
  put(SUFFIX, sizeof(SUFFIX) - 1);
  sys::stdio::write_stderr_once(buf, n);
  ::abort();
}

}  // namespace ktl::thread::detail

namespace ktl::sys::thread_local_ {

namespace destructors {

namespace {
struct Entry {
  void* slot;
  Dtor dtor;
};
// Plain thread-local: its own storage needs no destructor.
struct List {
  isize borrow;  // 0 free, -1 borrowed for writing
  Entry* ptr;
  usize cap;
  usize len;
};
thread_local constinit List DTORS{0, nullptr, 0, 0};

void grow(List& l) {
  usize new_cap = l.cap == 0 ? 4 : l.cap * 2;
  usize new_size = new_cap * sizeof(Entry);
  void* p = l.cap == 0
                ? __tova_alloc(new_size, alignof(Entry))
                : __tova_realloc(l.ptr, l.cap * sizeof(Entry), alignof(Entry), new_size);
  if (p == nullptr)
    alloc::handle_alloc_error(alloc::Layout::from_size_align_unchecked(new_size, alignof(Entry)));
  l.ptr = static_cast<Entry*>(p);
  l.cap = new_cap;
}
}  // namespace

}  // namespace destructors
}  // namespace ktl::sys::thread_local_

namespace ktl::thread::detail {

void tls_register_dtor(void* t, void (*dtor)(void*)) {
  using namespace ::ktl::sys::thread_local_::destructors;
  if (__cxa_thread_atexit_impl != nullptr) {
    __cxa_thread_atexit_impl(dtor, t, &__dso_handle);
    return;
  }
  register_fallback(t, dtor);
}

}  // namespace ktl::thread::detail

namespace ktl::sys::thread_local_ {
namespace destructors {

void register_fallback(void* t, Dtor dtor) {
  List& l = DTORS;
  if (l.borrow != 0) fatal("the global allocator may not use TLS with destructors");
  // Stays raised across grow, whose allocator call might itself register a destructor.
  l.borrow = -1;
  guard::enable();
  if (l.len == l.cap) grow(l);
  l.ptr[l.len++] = Entry{t, dtor};
  l.borrow = 0;
}

void run_list() {
  for (;;) {
    List& l = DTORS;
    if (l.borrow != 0) panicking::panic_already_borrowed(Location::caller());
    if (l.len == 0) break;
    // Popped by copy before the call, because a registration made by the destructor may reallocate
    // the array. That new entry runs before the older ones.
    Entry e = l.ptr[--l.len];
    // The list is free again while the destructor runs, so it may register.
    e.dtor(e.slot);
  }
  List& l = DTORS;
  if (l.borrow != 0) panicking::panic_already_borrowed(Location::caller());
  if (l.cap != 0) __tova_dealloc(l.ptr, l.cap * sizeof(Entry), alignof(Entry));
  // Back to the empty state, so a later registration allocates afresh instead of using the freed
  // array.
  l.ptr = nullptr;
  l.cap = 0;
}

usize list_len() { return DTORS.len; }
usize list_capacity() { return DTORS.cap; }

}  // namespace destructors
}  // namespace ktl::sys::thread_local_
