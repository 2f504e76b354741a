// The storage of BufReader: a fixed region, the unread range and how much of
// it has ever been initialised.
#pragma once
#include "ktl/foundation/prim.hpp"
#include "ktl/heap/raw_vec.hpp"
#include "ktl/system/io/read.hpp"

namespace ktl::io {

// The buffer of a BufReader: filled by reads, consumed from the front.
class KTL_API Buffer {
 public:
  // An empty buffer with room for `capacity` bytes, allocated now but not initialised.
  explicit Buffer(usize capacity) : buf_(RawVec<u8>::with_capacity(capacity)) {}
  Buffer(Buffer&&) = default;

  // The unread bytes; the region's size; the read offset; the end of the
  // bytes read in; how much of the region has ever been initialised.
  Slice<const u8> buffer() const { return Slice<const u8>(buf_.ptr() + pos_, filled_ - pos_); }
  usize capacity() const { return buf_.capacity(); }
  usize pos() const { return pos_; }
  usize filled() const { return filled_; }
  usize initialized() const { return initialized_; }

  // Drops every unread byte.
  void discard_buffer() { pos_ = filled_ = 0; }
  // Marks n unread bytes as read (at most all of them).
  void consume(usize n) { pos_ = pos_ + n < filled_ ? pos_ + n : filled_; }
  // Gives back n consumed bytes (at most back to the start of the region).
  void unconsume(usize n) { pos_ = n < pos_ ? pos_ - n : 0; }
  // Hands exactly n unread bytes to `visit` if there are that many.
  template <class F>
  bool consume_with(usize n, F&& visit) {
    if (filled_ - pos_ < n) return false;
    visit(Slice<const u8>(buf_.ptr() + pos_, n));
    pos_ += n;
    return true;
  }
  // The unread bytes, refilling from `reader` when there are none.
  Result<Slice<const u8>> fill_buf(Read& reader) {
    if (pos_ < filled_) [[likely]]
      return buffer();
    return refill(reader);
  }
  // Reads more after the filled part, keeping what is there.
  Result<usize> read_more(Read& reader);
  // Moves the unread bytes to the front.
  void backshift();

 private:
  Result<Slice<const u8>> refill(Read& reader);

  RawVec<u8> buf_;
  usize pos_ = 0;
  usize filled_ = 0;
  usize initialized_ = 0;
};

// The "len/capacity" text of the buffered streams' debug forms.
struct BufferFill {
  // The bytes held (len) and the buffer's size (capacity).
  usize len, capacity;  // the buffer's size
};

}  // namespace ktl::io

namespace ktl::fmt {
template <>
struct KTL_API Debug<io::BufferFill> {
  static Result fmt(const io::BufferFill& b, Formatter& f);
};
}  // namespace ktl::fmt
