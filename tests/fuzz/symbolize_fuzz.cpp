// Fuzz target: the symbolizer must survive any bytes in the files it reads
// (object, package, supplementary object, split units): no crash, no hang,
// bounded memory. Seeds: tests/fuzz/corpus/symbolize/, bundles of small
// programs built with g++ and clang++ in the debug-information variants
// (see tests/fuzz/symbolize_bundle.hpp for the layout).
#include <stdlib.h>
#include <unistd.h>

#include "tests/fuzz/symbolize_bundle.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Split units are written beside the current directory's seeds: work in
  // a directory of our own.
  static char dir[] = "/tmp/ktl-symbolize-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  ktl_fuzz::symbolize_bundle(data, size);
  return 0;
}
