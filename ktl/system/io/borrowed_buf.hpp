// BorrowedBuf and BorrowedCursor: a caller-owned byte region of which a
// prefix is filled and a longer-or-equal prefix is initialised, and the
// writable view of its unfilled part that reads go through.
//
//   u8 storage[64];
//   ktl::io::BorrowedBuf buf(storage, sizeof storage);   // nothing initialised yet
//   KTL_TRY(reader.read_buf(buf.unfilled()));
//   ktl::Slice<const u8> got = buf.filled();
#pragma once
#include <cstring>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"

namespace ktl::io {

class BorrowedCursor;

// A borrowed byte buffer that knows how much of it is filled and how much initialised.
class KTL_API BorrowedBuf {
 public:
  // A region whose first `init` bytes are initialised.
  BorrowedBuf(u8* ptr, usize capacity, usize init = 0)
      : buf_(ptr), capacity_(capacity), filled_(0), init_(init < capacity ? init : capacity) {}
  // A fully initialised region.
  explicit BorrowedBuf(Slice<u8> s) : BorrowedBuf(s.as_ptr(), s.len(), s.len()) {}

  // The total size; the filled prefix's length; the initialised prefix's
  // length (never below len()); the filled bytes.
  usize capacity() const { return capacity_; }
  usize len() const { return filled_; }
  usize init_len() const { return init_; }
  Slice<const u8> filled() const { return Slice<const u8>(buf_, filled_); }
  Slice<u8> filled_mut() { return Slice<u8>(buf_, filled_); }
  // The cursor appending after the filled bytes; it borrows this buffer.
  BorrowedCursor unfilled();
  // Forgets the filled bytes (they stay initialised).
  void clear() { filled_ = 0; }
  // Declares the first n bytes initialised (they must be).
  void set_init(usize n) {
    if (n > init_) init_ = n < capacity_ ? n : capacity_;
  }

 private:
  friend class BorrowedCursor;
  u8* buf_;
  usize capacity_;
  usize filled_;
  usize init_;
};

// The unfilled part of a BorrowedBuf, which a read appends to.
class KTL_API BorrowedCursor {
 public:
  // Unfilled bytes left.
  usize capacity() const { return buf_->capacity_ - buf_->filled_; }
  // Bytes written through this cursor since it was made.
  usize written() const { return buf_->filled_ - start_; }
  // Initialised bytes of the unfilled part.
  usize init_len() const { return buf_->init_ - buf_->filled_; }
  u8* as_mut_ptr() { return buf_->buf_ + buf_->filled_; }
  // Zeroes the uninitialised tail; the whole unfilled part may then be read into.
  Slice<u8> ensure_init() {
    u8* p = as_mut_ptr();
    usize init = init_len(), cap = capacity();
    if (init < cap) std::memset(p + init, 0, cap - init);
    buf_->init_ = buf_->capacity_;
    return Slice<u8>(p, cap);
  }
  // The first n unfilled bytes were written (and so initialised).
  void advance(usize n) {
    buf_->filled_ += n;
    if (buf_->init_ < buf_->filled_) buf_->init_ = buf_->filled_;
  }
  // Copies `src` in; panics if it does not fit.
  void append(Slice<const u8> src, Location loc = Location::caller());
  void set_init(usize n) { buf_->set_init(buf_->filled_ + n); }
  BorrowedCursor reborrow() { return BorrowedCursor(*buf_); }

 private:
  friend class BorrowedBuf;
  explicit BorrowedCursor(BorrowedBuf& b) : buf_(&b), start_(b.filled_) {}
  BorrowedBuf* buf_;
  usize start_;
};

inline BorrowedCursor BorrowedBuf::unfilled() { return BorrowedCursor(*this); }

}  // namespace ktl::io

namespace ktl::fmt {
template <>
struct KTL_API Debug<io::BorrowedBuf> {
  static Result fmt(const io::BorrowedBuf& b, Formatter& f);
};
}  // namespace ktl::fmt
