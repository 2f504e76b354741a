// Storage that lives as long as one mapping: inflated sections and the
// further files (supplementary object, package, split units) it reads.
#pragma once
#include <string.h>

#include "ktl/heap/vec.hpp"
#include "ktl/system/path.hpp"
#include "ktl/system/sys/backtrace/os.hpp"

namespace ktl::symbolize {

// The whole file at `p`, mapped read-only; None when it cannot be opened
// or mapped (an empty file cannot).
KTL_API Option<sys::backtrace::Mmap> mmap_file(Path p);

class Stash {
 public:
  // A zero-filled buffer of `size` bytes that lives as long as the stash.
  Slice<u8> allocate(usize size) {
    Vec<u8> buf = Vec<u8>::with_capacity(size);
    buf.set_len(size);
    if (size != 0) ::memset(buf.as_mut_ptr(), 0, size);  // one pass: sections run to megabytes
    Slice<u8> out(buf.as_mut_ptr(), size);
    buffers_.push(std::move(buf));
    return out;
  }
  // Keeps a further mapping; its bytes stay valid as long as the stash.
  Slice<const u8> cache_mmap(sys::backtrace::Mmap map) {
    Slice<const u8> out = map.bytes();
    mmaps_.push(std::move(map));
    return out;
  }

 private:
  Vec<Vec<u8>> buffers_;
  Vec<sys::backtrace::Mmap> mmaps_;
};

}  // namespace ktl::symbolize
