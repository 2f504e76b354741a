// Anonymous pipes. Both ends are close-on-exec.
//
//   auto [r, w] = KTL_TRY(ktl::io::pipe());
//   KTL_TRY(w.write_all(ktl::str("hi").as_bytes()));
//   { ktl::io::PipeWriter done = std::move(w); }   // closing the writer ends the stream
//   ktl::String s;
//   KTL_TRY(r.read_to_string(s));                  // "hi"
#pragma once
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/system/io/read.hpp"
#include "ktl/system/io/write.hpp"
#include "ktl/system/os/fd/owned.hpp"
#include "ktl/system/internal/fd/unix/file_desc.hpp"
#include "ktl/system/internal/pal/unix/kernel_copy.hpp"

namespace ktl::io {

// The reading end. Reads are single read(2)/readv(2) calls, not retried on
// EINTR.
class KTL_API PipeReader final : public Read, public sys::pal::unix::kernel_copy::CopyRead {
 public:
  // Takes ownership of the descriptor, which should be a pipe's reading end (not checked).
  explicit PipeReader(sys::fd::unix::FileDesc fd) : fd_(std::move(fd)) {}
  static PipeReader from(os::fd::OwnedFd fd) { return PipeReader(sys::fd::unix::FileDesc(std::move(fd))); }
  PipeReader(PipeReader&&) noexcept = default;
  PipeReader& operator=(PipeReader&&) noexcept = default;

  // One read(2) through a shared reference (the descriptor's state is the kernel's).
  Result<usize> read(Slice<u8> buf) const;
  Result<usize> read(Slice<u8> buf) override;
  Result<usize> read_vectored(Slice<IoSliceMut> bufs) override;
  bool is_read_vectored() const override { return true; }
  Result<usize> read_to_end(Vec<u8>& buf) override;
  Result<void> read_buf(BorrowedCursor c) override;
  // A new descriptor (3 or above, close-on-exec) for the same end.
  Result<PipeReader> try_clone() const;
  // Describes this end to the kernel-copy path (a pipe, this descriptor) so
  // io::copy may splice from it.
  sys::pal::unix::kernel_copy::CopyParams properties() const override {
    return {sys::pal::unix::kernel_copy::FdMeta::pipe(), fd_.as_raw_fd()};
  }

  // The descriptor: borrowed (raw or typed), or taken out, consuming the reader.
  os::fd::RawFd as_raw_fd() const { return fd_.as_raw_fd(); }
  os::fd::BorrowedFd as_fd() const { return fd_.as_fd(); }
  os::fd::OwnedFd into_owned_fd() && { return std::move(fd_).into_inner(); }
  os::fd::OwnedFd into_owned_fd(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // The descriptor wrapper the platform layer works on (borrowed).
  const sys::fd::unix::FileDesc& as_inner() const { return fd_; }

 private:
  sys::fd::unix::FileDesc fd_;
};

// The writing end.
class KTL_API PipeWriter final : public Write, public sys::pal::unix::kernel_copy::CopyWrite {
 public:
  // Takes ownership of the descriptor, which should be a pipe's writing end (not checked).
  explicit PipeWriter(sys::fd::unix::FileDesc fd) : fd_(std::move(fd)) {}
  static PipeWriter from(os::fd::OwnedFd fd) { return PipeWriter(sys::fd::unix::FileDesc(std::move(fd))); }
  PipeWriter(PipeWriter&&) noexcept = default;
  PipeWriter& operator=(PipeWriter&&) noexcept = default;

  // One write(2) through a shared reference (the descriptor's state is the kernel's).
  Result<usize> write(Slice<const u8> buf) const;
  Result<usize> write(Slice<const u8> buf) override;
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
  bool is_write_vectored() const override { return true; }
  Result<void> flush() override { return Ok(); }
  // A new descriptor (3 or above, close-on-exec) for the same end.
  Result<PipeWriter> try_clone() const;
  // Describes this end to the kernel-copy path (a pipe, this descriptor) so
  // io::copy may splice into it.
  sys::pal::unix::kernel_copy::CopyParams properties() const override {
    return {sys::pal::unix::kernel_copy::FdMeta::pipe(), fd_.as_raw_fd()};
  }

  // The descriptor: borrowed (raw or typed), or taken out, consuming the writer.
  os::fd::RawFd as_raw_fd() const { return fd_.as_raw_fd(); }
  os::fd::BorrowedFd as_fd() const { return fd_.as_fd(); }
  os::fd::OwnedFd into_owned_fd() && { return std::move(fd_).into_inner(); }
  os::fd::OwnedFd into_owned_fd(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // The descriptor wrapper the platform layer works on (borrowed).
  const sys::fd::unix::FileDesc& as_inner() const { return fd_; }

 private:
  sys::fd::unix::FileDesc fd_;
};

// A new anonymous pipe: pipe2 with O_CLOEXEC.
KTL_API Result<std::pair<PipeReader, PipeWriter>> pipe();

}  // namespace ktl::io

namespace ktl::fmt {
// Shows the reader as a one-field tuple around its FileDesc.
template <>
struct Debug<io::PipeReader> {
  static Result fmt(const io::PipeReader& p, Formatter& f) { return f.debug_tuple_field1_finish("PipeReader", p.as_inner()); }
};
template <>
struct Debug<io::PipeWriter> {
  static Result fmt(const io::PipeWriter& p, Formatter& f) { return f.debug_tuple_field1_finish("PipeWriter", p.as_inner()); }
};
}  // namespace ktl::fmt
