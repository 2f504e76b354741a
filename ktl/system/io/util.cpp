/*
 * Fills read buffers with one repeated byte, and accepts vectored writes by adding up their
 * lengths, touching no data.
 */
#include "ktl/system/io/util.hpp"

#include <cstring>

namespace ktl::io {

Result<usize> Repeat::read(Slice<u8> buf) {
  if (!buf.is_empty()) std::memset(buf.as_ptr(), byte_, buf.len());
  return buf.len();
}

Result<usize> Sink::write_vectored(Slice<const IoSlice> bufs) {
  usize total = 0;
  for (const IoSlice& b : bufs) total += b.len();
  return total;
}

}  // namespace ktl::io
