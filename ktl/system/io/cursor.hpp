// Cursor<T>: an in-memory buffer with a position, readable, seekable and
// (for mutable slices and vectors) writable. T is Slice<const u8>,
// Slice<u8>, Vec<u8> or Vec<u8>&.
//
//   ktl::io::Cursor<ktl::Vec<ktl::u8>> c{ktl::Vec<ktl::u8>()};
//   KTL_TRY(c.write_all(data));
//   KTL_TRY(c.seek(ktl::io::SeekFrom::Start(0)));
#pragma once
#include <type_traits>
#include <utility>

#include "ktl/system/io/buf_read.hpp"
#include "ktl/system/io/seek.hpp"
#include "ktl/system/io/write.hpp"

namespace ktl::io {

namespace detail {
// The reference is stripped first, so a cursor that borrows a vector (T = Vec<u8>&) takes the same
// paths as one that owns it.
template <class T>
inline constexpr bool is_vec = std::is_same_v<std::remove_reference_t<T>, Vec<u8>>;
// False for Slice<const u8>, which is how a read-only cursor ends up without the Write interface.
template <class T>
inline constexpr bool writable = is_vec<T> || std::is_same_v<T, Slice<u8>>;

KTL_API Result<u64> seek_to(u64 pos, usize len, SeekFrom style);
KTL_API Result<usize> vec_write_at(Vec<u8>& v, u64& pos, Slice<const u8> buf);
KTL_API usize slice_write_at(Slice<u8> s, u64& pos, Slice<const u8> buf);
}  // namespace detail

// The body of Cursor<T>: a buffer and a position, read, written and sought.
template <class T>
class CursorCore : public BufRead, public Seek {
 public:
  // Takes `inner` (or, for Vec<u8>&, borrows the vector) at position 0.
  explicit CursorCore(T inner) : inner_(std::forward<T>(inner)), pos_(0) {}
  // The position may be set past the end: reads then give 0 bytes and a
  // write first extends a vector with zeros (a slice takes nothing).
  u64 position() const { return pos_; }
  void set_position(u64 p) { pos_ = p; }
  // Borrow the buffer, or consume the cursor and give it back.
  const std::remove_reference_t<T>& get_ref() const { return inner_; }
  std::remove_reference_t<T>& get_mut() { return inner_; }
  T into_inner() && { return std::forward<T>(inner_); }
  T into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

  // The whole buffer, whatever the position.
  Slice<const u8> bytes_view() const {
    if constexpr (detail::is_vec<T>) return inner_.as_slice();
    else return Slice<const u8>(inner_);
  }
  // The bytes from min(pos, len) on.
  Slice<const u8> remaining_slice() const {
    Slice<const u8> all = bytes_view();
    // The comparison is done in u64 before narrowing, so a huge position cannot wrap to a small
    // index. With 5 bytes and pos_ 9, start is 5 and the slice is empty.
    usize start = pos_ < all.len() ? static_cast<usize>(pos_) : all.len();
    return all.slice_from(start);
  }
  // True when the position is at or past the end.
  bool is_empty() const { return pos_ >= bytes_view().len(); }

  Result<usize> read(Slice<u8> buf) override {
    Slice<const u8> rest = remaining_slice();
    usize n = buf.len() < rest.len() ? buf.len() : rest.len();
    // One byte is assigned directly to avoid a copy call, and n == 0 skips memcpy because an empty
    // slice's pointer need not be valid for it.
    if (n == 1) buf.get_unchecked(0) = rest.get_unchecked(0);
    else if (n > 0) __builtin_memcpy(buf.as_ptr(), rest.as_ptr(), n);
    pos_ += n;
    return n;
  }
  Result<void> read_exact(Slice<u8> buf) override {
    Slice<const u8> rest = remaining_slice();
    if (buf.len() > rest.len()) {
      // On a short buffer nothing is copied, but the rest counts as consumed: with 3 bytes left
      // and 5 wanted, the position moves by 3. A position already past the end stays where it is.
      pos_ += rest.len();
      return Err(Error(Error::READ_EXACT_EOF));
    }
    if (!buf.is_empty()) __builtin_memcpy(buf.as_ptr(), rest.as_ptr(), buf.len());
    pos_ += buf.len();
    return Ok();
  }
  Result<Slice<const u8>> fill_buf() override { return remaining_slice(); }
  void consume(usize amount) override { pos_ += amount; }
  Result<u64> seek(SeekFrom style) override {
    // A failed seek returns from KTL_TRY before the assignment, so the old position survives.
    pos_ = KTL_TRY(detail::seek_to(pos_, bytes_view().len(), style));
    return pos_;
  }
  Result<u64> stream_len() override { return u64(bytes_view().len()); }
  Result<u64> stream_position() override { return pos_; }

 protected:
  T inner_;  // the buffer
  u64 pos_;  // the position: the next byte read or written
};

template <class T, bool W = detail::writable<T>>
class Cursor final : public CursorCore<T> {
 public:
  using CursorCore<T>::CursorCore;
};

template <class T>
class Cursor<T, true> final : public CursorCore<T>, public Write {
 public:
  using CursorCore<T>::CursorCore;
  Result<usize> write(Slice<const u8> buf) override {
    // pos_ goes by reference, so the helper can advance the same position that reads use.
    if constexpr (detail::is_vec<T>) return detail::vec_write_at(this->inner_, this->pos_, buf);
    else return detail::slice_write_at(this->inner_, this->pos_, buf);
  }
  Result<void> flush() override { return Ok(); }
};

// Cursor(buffer) owns the buffer.
template <class T>
Cursor(T) -> Cursor<T>;

}  // namespace ktl::io

namespace ktl::fmt {
template <class T, bool W>
  requires Implements<Debug, std::remove_cvref_t<T>>
struct Debug<io::Cursor<T, W>> {
  static Result fmt(const io::Cursor<T, W>& c, Formatter& f) {
    u64 pos = c.position();
    return f.debug_struct_field2_finish("Cursor", "inner", c.get_ref(), "pos", pos);
  }
};
}  // namespace ktl::fmt
