// The symbols libktl.so leaves preemptible, seen from a program linked
// against it. argv[1] picks the case:
// - alloc: the program defines the allocation entry points (forwarding to
//   the defaults and counting); the library's own allocations must reach
//   them (a String made and grown by the formatting code in the library).
// - panic_count: inline code reads the global panic count, of which the
//   program may hold the one copy; during a panic it must see it set.
#include <cstdio>
#include <cstring>

#include "ktl/fmt.hpp"
#include "ktl/panic.hpp"
#include "ktl/system/alloc.hpp"

namespace {
ktl::usize allocs = 0;
ktl::usize deallocs = 0;

struct ReportsPanicking {
  ~ReportsPanicking() {
    std::printf("panicking during unwind: %s\n", ktl::panicking::panicking() ? "yes" : "no");
  }
};
}  // namespace

extern "C" {
void* __tova_alloc(ktl::usize size, ktl::usize align) {
  ++allocs;
  return __tdl_alloc(size, align);
}
void __tova_dealloc(void* ptr, ktl::usize size, ktl::usize align) {
  ++deallocs;
  __tdl_dealloc(ptr, size, align);
}
void* __tova_realloc(void* ptr, ktl::usize old_size, ktl::usize align, ktl::usize new_size) {
  ++allocs;
  return __tdl_realloc(ptr, old_size, align, new_size);
}
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "alloc") == 0) {
    ktl::usize a0 = allocs, d0 = deallocs;
    {
      ktl::String s = ktl::format("{:>300}", 7);
      if (s.len() != 300) return 1;
    }
    std::printf("library allocations seen: %s; frees seen: %s\n", allocs > a0 ? "yes" : "no",
                deallocs > d0 ? "yes" : "no");
  } else if (std::strcmp(argv[1], "panic_count") == 0) {
    ktl::set_hook([](const ktl::PanicHookInfo&) {});
    auto r = ktl::catch_unwind([] {
      ReportsPanicking guard;
      ktl::panicking::panic("boom");
    });
    std::printf("caught: %s; panicking after: %s\n", r.is_err() ? "yes" : "no",
                ktl::panicking::panicking() ? "yes" : "no");
  }
  return 0;
}
