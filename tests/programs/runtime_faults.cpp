// Panics at the places where C++ and the C library meet the runtime; entered
// through a plain main (no KTL_MAIN) so that each mode shows what a C++
// program gets on its own. runtime_faults_test checks status and output.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ktl/ktl.hpp"

namespace {

struct PanicsOnDrop {
  int id;
  bool live = true;
  explicit PanicsOnDrop(int i) : id(i) {}
  PanicsOnDrop(PanicsOnDrop&& o) noexcept : id(o.id) { o.live = false; }
  ~PanicsOnDrop() noexcept(false) {
    if (live) ktl::panic("drop {}", id);
  }
};

KTL_THREAD_LOCAL(LAZY_VALUE, PanicsOnDrop, PanicsOnDrop(1));
KTL_THREAD_LOCAL_CONST(EAGER_VALUE, PanicsOnDrop, PanicsOnDrop(2));

void* touch_lazy(void*) {
  LAZY_VALUE.with([](const PanicsOnDrop&) {});
  return nullptr;
}
void* touch_eager(void*) {
  EAGER_VALUE.with([](const PanicsOnDrop&) {});
  return nullptr;
}

void run_thread(void* (*body)(void*)) {
  pthread_t t;
  if (pthread_create(&t, nullptr, body, nullptr) != 0) abort();
  pthread_join(t, nullptr);
}

void cannot_unwind() noexcept { ktl::panic("inside noexcept"); }

struct PanicsWhileUnwinding {
  ~PanicsWhileUnwinding() { ktl::panic("second"); }  // implicitly noexcept
};

[[gnu::noinline]] void throw_int(int v) { throw v; }
void throw_through_noexcept() noexcept { throw_int(7); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* mode = argv[1];
  if (strcmp(mode, "tls-thread-lazy") == 0) {
    run_thread(touch_lazy);
  } else if (strcmp(mode, "tls-thread-eager") == 0) {
    run_thread(touch_eager);
  } else if (strcmp(mode, "tls-main") == 0) {
    touch_lazy(nullptr);
    return 0;  // the value is destroyed by the C library's exit path
  } else if (strcmp(mode, "resume-in-hook") == 0) {
    ktl::set_hook([](const ktl::PanicHookInfo&) {
      ktl::resume_unwind(ktl::BoxAny::make(ktl::str("from hook")));
    });
    auto r = ktl::catch_unwind([] { ktl::panic("original"); });
    ktl::println("caught {}", ktl::payload_as_str(std::move(r).unwrap_err().as_ref()));
    return 0;
  } else if (strcmp(mode, "print-return") == 0) {
    ktl::print("partial line");
    return 0;
  } else if (strcmp(mode, "print-exit") == 0) {
    ktl::print("partial line");
    exit(3);
  } else if (strcmp(mode, "noexcept") == 0) {
    (void)ktl::catch_unwind([] { cannot_unwind(); });
  } else if (strcmp(mode, "cleanup") == 0) {
    // Inside a boundary: without one, the first panic could not unwind at all.
    (void)ktl::catch_unwind([] {
      PanicsWhileUnwinding p;
      ktl::panic("first");
    });
  } else if (strcmp(mode, "cxx") == 0) {
    throw_through_noexcept();
  }
  return 0;
}
