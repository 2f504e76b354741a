// Allocation failure through the infallible paths; the process must abort
// after one line on standard error. argv[1] picks the path.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ktl/heap/box.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/alloc.hpp"

namespace {

constexpr ktl::usize HUGE = ktl::usize(1) << 62;

struct alignas(64) Line {
  unsigned char bytes[64];
};

void custom_hook(ktl::alloc::Layout layout) {
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, "custom hook: %zu bytes, align %zu\n", layout.size(),
                        layout.align());
  ssize_t w = write(2, buf, static_cast<size_t>(n));
  (void)w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* mode = argv[1];
  if (std::strcmp(mode, "vec") == 0) {
    // The largest valid byte count: not a capacity overflow, but no malloc
    // can satisfy it.
    auto v = ktl::Vec<ktl::u8>::with_capacity(0x7FFF'FFFF'FFFF'FFFFull);
    std::printf("survived %zu\n", v.capacity());
  } else if (std::strcmp(mode, "aligned") == 0) {
    auto v = ktl::Vec<Line>::with_capacity(HUGE / 64);
    std::printf("survived %zu\n", v.capacity());
  } else if (std::strcmp(mode, "grow") == 0) {
    ktl::Vec<ktl::u64> v;
    v.push(1);
    v.reserve(HUGE / 8 - 1);  // realloc of the existing block fails
    std::printf("survived %zu\n", v.capacity());
  } else if (std::strcmp(mode, "box") == 0) {
    void* p = ktl::alloc::exchange_malloc(HUGE, 8);
    std::printf("survived %p\n", p);
  } else if (std::strcmp(mode, "zeroed") == 0) {
    auto b = ktl::RawVec<ktl::u8>::with_capacity_zeroed(HUGE);
    std::printf("survived %zu\n", b.capacity());
  } else if (std::strcmp(mode, "hook") == 0 || std::strcmp(mode, "hook_taken") == 0) {
    ktl::alloc::set_alloc_error_hook(&custom_hook);
    if (mode[4] == '_') (void)ktl::alloc::take_alloc_error_hook();
    auto v = ktl::Vec<Line>::with_capacity(HUGE / 64);
    std::printf("survived %zu\n", v.capacity());
  } else if (std::strcmp(mode, "tdl_handler") == 0) {
    __tdl_alloc_error_handler(100, 8);
  } else {
    return 2;
  }
  std::fflush(stdout);
  return 0;
}
