/*
 * Appends bytes to the unfilled part of a BorrowedBuf, and prints a buffer's counts without its
 * contents.
 */
#include "ktl/system/io/borrowed_buf.hpp"

namespace ktl::io {

void BorrowedCursor::append(Slice<const u8> src, Location loc) {
  if (src.len() > capacity()) panicking::panic_bounds_check(src.len(), capacity(), loc);
  // An empty slice may have a null pointer, which memcpy must not get even for zero bytes.
  if (!src.is_empty()) std::memcpy(as_mut_ptr(), src.as_ptr(), src.len());
  advance(src.len());
}

}  // namespace ktl::io

namespace ktl::fmt {
Result Debug<io::BorrowedBuf>::fmt(const io::BorrowedBuf& b, Formatter& f) {
  usize init = b.init_len(), filled = b.len(), capacity = b.capacity();
  return f.debug_struct_field3_finish("BorrowedBuf", "init", init, "filled", filled, "capacity", capacity);
}
}  // namespace ktl::fmt
