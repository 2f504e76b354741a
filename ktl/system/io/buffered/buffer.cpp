/*
 * Fills the reader's storage and keeps its counters in step, with pos_ <= filled_ <= capacity.
 * refill() starts over at the front once nothing is unread, whereas read_more() appends, and
 * backshift() makes room for it by dropping consumed bytes.
 */
#include "ktl/system/io/buffered/buffer.hpp"

#include <cstring>

#include "ktl/foundation/fmt/format_string.hpp"

namespace ktl::io {

Result<Slice<const u8>> Buffer::refill(Read& reader) {
  BorrowedBuf b(buf_.ptr(), buf_.capacity(), initialized_);
  Result<void> r = reader.read_buf(b.unfilled());
  pos_ = 0;
  // Set before the error check, so bytes delivered ahead of a failure remain readable.
  filled_ = b.len();
  if (b.init_len() > initialized_) initialized_ = b.init_len();
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  return buffer();
}

Result<usize> Buffer::read_more(Read& reader) {
  BorrowedBuf b(buf_.ptr() + filled_, buf_.capacity() - filled_,
                initialized_ > filled_ ? initialized_ - filled_ : 0);
  Result<void> r = reader.read_buf(b.unfilled());
  filled_ += b.len();
  // With filled_ 10 and initialized_ 30, a read of 5 bytes that leaves init_len() at 25 gives 15 +
  // 25 - 5 = 35.
  if (filled_ + b.init_len() - b.len() > initialized_) initialized_ = filled_ + b.init_len() - b.len();
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  return b.len();
}

void Buffer::backshift() {
  if (pos_ == 0) return;
  // initialized_ stays as it is, since moving bytes forward uninitialises nothing.
  std::memmove(buf_.ptr(), buf_.ptr() + pos_, filled_ - pos_);
  filled_ -= pos_;
  pos_ = 0;
}

}  // namespace ktl::io

namespace ktl::fmt {
Result Debug<io::BufferFill>::fmt(const io::BufferFill& b, Formatter& f) {
  return ktl::write(f.sink(), "{}/{}", b.len, b.capacity);
}
}  // namespace ktl::fmt
