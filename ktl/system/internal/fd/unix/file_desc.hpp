// FileDesc: the library's internal descriptor (files, sockets, pipes and the
// process layer keep theirs as one). Every operation is one system call,
// not retried on EINTR (read_to_end's reads excepted).
//
//   using ktl::sys::fd::unix::FileDesc;
//   FileDesc fd = FileDesc::from_raw_fd(pipe_read_end);
//   ktl::u8 buf[64];
//   ktl::usize n = KTL_TRY(fd.read(ktl::Slice<ktl::u8>(buf)));
//   KTL_TRY(fd.set_cloexec());
#pragma once
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/niche.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/io/borrowed_buf.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/os/fd/owned.hpp"
#include "ktl/system/io/io_slice.hpp"

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::sys::fd::unix {

using ktl::os::fd::RawFd;

// The most bytes one read, write, pread64 or pwrite64 call is asked to move
// (longer buffers give a short transfer).
inline constexpr usize READ_LIMIT = 0x7FFF'FFFF'FFFF'FFFF;
// The most buffers one readv, writev, preadv or pwritev call is given
// (longer lists give a short transfer).
constexpr usize max_iov() { return 1024; }

class KTL_API FileDesc {
 public:
  explicit FileDesc(ktl::os::fd::OwnedFd fd) : fd_(std::move(fd)) {}
  // Takes ownership of `fd`; panics with "fd != -1" for -1.
  static FileDesc from_raw_fd(RawFd fd, Location loc = Location::caller()) {
    return FileDesc(ktl::os::fd::OwnedFd::from_raw_fd(fd, loc));
  }

  RawFd as_raw_fd() const { return fd_.as_raw_fd(); }
  RawFd into_raw_fd() && { return std::move(fd_).into_raw_fd(); }
  ktl::os::fd::BorrowedFd as_fd() const { return fd_.as_fd(); }
  const ktl::os::fd::OwnedFd& as_inner() const { return fd_; }
  ktl::os::fd::OwnedFd into_inner() && { return std::move(fd_); }

  // read(2), length capped at READ_LIMIT: the bytes read.
  io::Result<usize> read(Slice<u8> buf) const;
  // read(2) into the cursor's unfilled part (capped at READ_LIMIT); the
  // cursor's filled and initialised counts grow by the bytes read.
  io::Result<void> read_buf(io::BorrowedCursor cursor) const;
  // readv(2) with at most max_iov() buffers.
  io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) const;
  static constexpr bool is_read_vectored() { return true; }
  // pread64(2) at `offset` (passed as a signed 64-bit value).
  io::Result<usize> read_at(Slice<u8> buf, u64 offset) const;
  // pread64(2) into the cursor's unfilled part.
  io::Result<void> read_buf_at(io::BorrowedCursor cursor, u64 offset) const;
  // preadv(2) with at most max_iov() buffers.
  io::Result<usize> read_vectored_at(Slice<io::IoSliceMut> bufs, u64 offset) const;
  // Reads until end of file, appending to `buf`, with the stream read-to-end
  // algorithm; reads interrupted by EINTR are repeated. The bytes appended;
  // on error the bytes read so far stay in `buf`.
  io::Result<usize> read_to_end(Vec<u8>& buf) const;

  // write(2), length capped at READ_LIMIT: the bytes written.
  io::Result<usize> write(Slice<const u8> buf) const;
  // writev(2) with at most max_iov() buffers.
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) const;
  static constexpr bool is_write_vectored() { return true; }
  // pwrite64(2) at `offset`.
  io::Result<usize> write_at(Slice<const u8> buf, u64 offset) const;
  // pwritev(2) with at most max_iov() buffers.
  io::Result<usize> write_vectored_at(Slice<const io::IoSlice> bufs, u64 offset) const;

  // Sets close-on-exec; the F_SETFD call is made only when the bit is clear.
  io::Result<void> set_cloexec() const;
  // ioctl FIONBIO with 0 or 1.
  io::Result<void> set_nonblocking(bool nonblocking) const;
  // A new descriptor for the same open file (as OwnedFd::try_clone).
  io::Result<FileDesc> duplicate() const;

 private:
  friend struct ktl::Niche<FileDesc>;
  ktl::os::fd::OwnedFd fd_;
};

static_assert(sizeof(FileDesc) == 4);

}  // namespace ktl::sys::fd::unix

namespace ktl {
template <>
struct Niche<sys::fd::unix::FileDesc> {
  static constexpr bool available = true;
  static void write_empty(void* storage) { Niche<os::fd::OwnedFd>::write_empty(storage); }
  static bool is_empty(const void* storage) { return Niche<os::fd::OwnedFd>::is_empty(storage); }
};
static_assert(sizeof(Option<sys::fd::unix::FileDesc>) == 4);
}  // namespace ktl

namespace ktl::fmt {
// FileDesc(OwnedFd { fd: N }).
template <>
struct Debug<sys::fd::unix::FileDesc> {
  static Result fmt(const sys::fd::unix::FileDesc& d, Formatter& f) {
    return f.debug_tuple_field1_finish("FileDesc", d.as_inner());
  }
};
}  // namespace ktl::fmt
