// A program that defines the allocation entry points itself (forwarding to
// the defaults and counting). libktl.so binds its calls to its own
// functions when it is linked, but not these: the library's own
// allocations must reach the program's definitions too (a String made and
// grown by the formatting code in the library, freed by inline code here).
#include <cstdio>

#include "ktl/fmt.hpp"
#include "ktl/system/alloc.hpp"

namespace {
ktl::usize allocs = 0;
ktl::usize deallocs = 0;
ktl::usize reallocs = 0;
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
  ++reallocs;
  return __tdl_realloc(ptr, old_size, align, new_size);
}
}

int main() {
  ktl::usize a0 = allocs + reallocs, d0 = deallocs;
  {
    ktl::String s = ktl::format("{:>300}", 7);
    if (s.len() != 300) return 1;
  }
  std::printf("library allocations seen: %s; frees seen: %s\n", allocs + reallocs > a0 ? "yes" : "no",
              deallocs > d0 ? "yes" : "no");
  return 0;
}
