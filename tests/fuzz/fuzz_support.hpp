// Shared by the fuzz targets: a property check that stops the run with a
// message (libFuzzer then writes the input as the reproducer), and helpers
// to view the input as ktl and std values.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/str/all.hpp"

#define FUZZ_CHECK(cond)                                                          \
  do {                                                                            \
    if (!(cond)) ::fuzz::fail(__FILE__, __LINE__, #cond);                         \
  } while (0)

namespace fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "FUZZ PROPERTY FAILED at %s:%d: %s\n", file, line, what);
  std::abort();
}

inline ktl::Slice<const ktl::u8> bytes(const uint8_t* data, size_t size) {
  return ktl::Slice<const ktl::u8>(data, size);
}

inline std::string_view sv(ktl::str s) { return s.sv(); }

}  // namespace fuzz
