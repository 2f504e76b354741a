// IoSlice / IoSliceMut: buffers for vectored calls, laid out exactly as the
// kernel's iovec (base pointer, then length), so a list of them is handed to
// readv/writev unchanged.
//
//   ktl::u8 a[4], b[8];
//   ktl::io::IoSliceMut bufs[] = {ktl::io::IoSliceMut(ktl::Slice<ktl::u8>(a)),
//                                 ktl::io::IoSliceMut(ktl::Slice<ktl::u8>(b))};
//   ktl::Slice<ktl::io::IoSliceMut> list(bufs);
//   ktl::io::IoSliceMut::advance_slices(list, 6);   // list: b[2..8]
//
// The types live in ktl::io (their public home) rather than a ktl::sys::io
// namespace, which would hide ktl::io from all platform code.
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/panicking/location.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"

namespace ktl::io {

namespace detail {

// The walk shared by both list types: drops the buffers that `n` covers
// completely (empty ones at the front too), then advances the first one
// left by the rest. Subtracts instead of summing, so aliasing buffers whose
// total exceeds the address space cannot overflow it.
template <class B>
void advance_slices(Slice<B>& bufs, usize n, Location loc) {
  usize remove = 0;
  usize left = n;
  for (const B& b : bufs) {
    if (b.len() > left) break;
    left -= b.len();
    ++remove;
  }
  bufs = Slice<B>(bufs.as_ptr() + remove, bufs.len() - remove);
  if (bufs.is_empty()) {
    if (left != 0) panicking::panic("advancing io slices beyond their length", loc);
  } else {
    bufs.get_unchecked(0).advance(left, loc);
  }
}
// The kernel's struct iovec, field for field (checked where the system calls
// take it), so that this header needs no platform header.
struct Iovec {
  void* iov_base;
  usize iov_len;
};
}  // namespace detail

// A read-only buffer for writev and friends.
class IoSlice {
 public:
  IoSlice() : vec_{nullptr, 0} {}
  // Borrows `bytes` (not copied): the bytes must outlive every use of the buffer.
  explicit IoSlice(Slice<const u8> bytes)
      : vec_{const_cast<u8*>(bytes.as_ptr()), bytes.len()} {}

  // Length in bytes; the start; the bytes viewed as a slice (into_slice is the same view).
  usize len() const { return vec_.iov_len; }
  bool is_empty() const { return vec_.iov_len == 0; }
  const u8* as_ptr() const { return static_cast<const u8*>(vec_.iov_base); }
  Slice<const u8> as_slice() const { return Slice<const u8>(as_ptr(), len()); }
  Slice<const u8> into_slice() const { return as_slice(); }

  // Moves the start forward by `n` bytes; panics with "advancing IoSlice
  // beyond its length" when n > len().
  void advance(usize n, Location loc = Location::caller()) {
    if (n > vec_.iov_len) panicking::panic("advancing IoSlice beyond its length", loc);
    vec_.iov_base = static_cast<u8*>(vec_.iov_base) + n;
    vec_.iov_len -= n;
  }
  // Drops the first n bytes of the list, shrinking `bufs`; panics with
  // "advancing io slices beyond their length" when the list holds fewer.
  static void advance_slices(Slice<IoSlice>& bufs, usize n, Location loc = Location::caller()) {
    detail::advance_slices(bufs, n, loc);
  }

 private:
  detail::Iovec vec_;
};

// A writable buffer for readv and friends.
class IoSliceMut {
 public:
  IoSliceMut() : vec_{nullptr, 0} {}
  // Borrows `bytes` (not copied): the bytes must outlive every use of the buffer.
  explicit IoSliceMut(Slice<u8> bytes) : vec_{bytes.as_ptr(), bytes.len()} {}

  // Length in bytes; the start; the bytes viewed as a slice (into_slice is
  // the writable view). Any view writes through to the borrowed bytes.
  usize len() const { return vec_.iov_len; }
  bool is_empty() const { return vec_.iov_len == 0; }
  u8* as_mut_ptr() const { return static_cast<u8*>(vec_.iov_base); }
  const u8* as_ptr() const { return static_cast<const u8*>(vec_.iov_base); }
  Slice<const u8> as_slice() const { return Slice<const u8>(as_ptr(), len()); }
  Slice<u8> as_mut_slice() const { return Slice<u8>(as_mut_ptr(), len()); }
  Slice<u8> into_slice() const { return as_mut_slice(); }

  // As IoSlice::advance (same panic text).
  void advance(usize n, Location loc = Location::caller()) {
    if (n > vec_.iov_len) panicking::panic("advancing IoSlice beyond its length", loc);
    vec_.iov_base = static_cast<u8*>(vec_.iov_base) + n;
    vec_.iov_len -= n;
  }
  static void advance_slices(Slice<IoSliceMut>& bufs, usize n, Location loc = Location::caller()) {
    detail::advance_slices(bufs, n, loc);
  }

 private:
  detail::Iovec vec_;
};


}  // namespace ktl::io

namespace ktl::fmt {
// The bytes, as a list.
template <>
struct Debug<io::IoSlice> {
  static Result fmt(const io::IoSlice& s, Formatter& f) { return Debug<Slice<const u8>>::fmt(s.as_slice(), f); }
};
template <>
struct Debug<io::IoSliceMut> {
  static Result fmt(const io::IoSliceMut& s, Formatter& f) {
    return Debug<Slice<const u8>>::fmt(s.as_slice(), f);
  }
};
}  // namespace ktl::fmt
