// Copying between two descriptors inside the kernel: copy_file_range, then
// sendfile, then splice, each with its availability cached per process.
// Readers and writers that wrap a descriptor say so through CopyRead and
// CopyWrite; io::copy asks them before it falls back to a buffer loop.
//
//   class MyReader final : public ktl::io::Read, public CopyRead {
//     CopyParams properties() const override { return CopyParams{fd_to_meta(fd_), fd_}; }
//     ...
//   };
#pragma once
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/os/fd/raw.hpp"

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::io {
class Read;
class Write;
}  // namespace ktl::io

namespace ktl::sys::pal::unix::kernel_copy {

using ktl::os::fd::RawFd;

inline constexpr RawFd INVALID_FD = -1;

// What is known about one descriptor.
struct FdMeta {
  enum class Kind : u8 { Metadata, Socket, Pipe, NoneObtained };
  Kind kind = Kind::NoneObtained;
  u32 mode = 0;  // st_mode, for Metadata
  u64 len = 0;   // st_size, for Metadata

  static FdMeta metadata(u32 mode, u64 len) { return FdMeta{Kind::Metadata, mode, len}; }
  static FdMeta socket() { return FdMeta{Kind::Socket, 0, 0}; }
  static FdMeta pipe() { return FdMeta{Kind::Pipe, 0, 0}; }
  static FdMeta none_obtained() { return FdMeta{}; }
  bool is_type(u32 type) const;
  bool maybe_fifo() const;
  bool potential_sendfile_source() const;
  bool copy_file_range_candidate_in() const;
  bool copy_file_range_candidate_out() const;
};

// An end's metadata and descriptor (INVALID_FD when it has none).
struct CopyParams {
  FdMeta meta;
  RawFd fd = INVALID_FD;
};

// A reader that may take part in a kernel copy.
class KTL_API CopyRead {
 public:
  // Writes out buffered input (at most `limit` bytes) and consumes it.
  virtual io::Result<u64> drain_to(io::Write& writer, u64 limit) {
    (void)writer;
    (void)limit;
    return u64(0);
  }
  // Accounts bytes consumed behind the reader's back.
  virtual void taken(u64 bytes) { (void)bytes; }
  // The most bytes this reader may deliver.
  virtual u64 min_limit() const { return ~u64(0); }
  virtual CopyParams properties() const = 0;

 protected:
  ~CopyRead() = default;
};

// A writer that may take part in a kernel copy.
class KTL_API CopyWrite {
 public:
  virtual CopyParams properties() const = 0;

 protected:
  ~CopyWrite() = default;
};

}  // namespace ktl::sys::pal::unix::kernel_copy

namespace ktl::io::detail {
// The CopyRead/CopyWrite side of a reader or writer, or null: the one
// library call behind the inline answers below.
KTL_API sys::pal::unix::kernel_copy::CopyRead* copy_read_side(const Read& r);
KTL_API const sys::pal::unix::kernel_copy::CopyWrite* copy_write_side(const Write& w);
}  // namespace ktl::io::detail

namespace ktl::sys::pal::unix::kernel_copy {

// The answers of any reader or writer: those of its CopyRead/CopyWrite
// side, else "no descriptor".
inline CopyParams read_properties(const io::Read& r) {
  const CopyRead* c = io::detail::copy_read_side(r);
  return c != nullptr ? c->properties() : CopyParams{};
}
inline CopyParams write_properties(const io::Write& w) {
  const CopyWrite* c = io::detail::copy_write_side(w);
  return c != nullptr ? c->properties() : CopyParams{};
}
inline io::Result<u64> drain_to(io::Read& r, io::Write& w, u64 limit) {
  CopyRead* c = io::detail::copy_read_side(r);
  if (c != nullptr) return c->drain_to(w, limit);
  return u64(0);
}
inline void taken(io::Read& r, u64 bytes) {
  CopyRead* c = io::detail::copy_read_side(r);
  if (c != nullptr) c->taken(bytes);
}
inline u64 min_limit(const io::Read& r) {
  const CopyRead* c = io::detail::copy_read_side(r);
  return c != nullptr ? c->min_limit() : ~u64(0);
}

// The descriptor's metadata (statx or fstat), NoneObtained on failure.
KTL_API FdMeta fd_to_meta(RawFd fd);

// The result of one kernel copy method.
struct CopyResult {
  enum class Kind : u8 { Ended, Error, Fallback };
  Kind kind;
  u64 bytes;
  Option<io::Error> error;
  static CopyResult ended(u64 n) { return CopyResult{Kind::Ended, n, None}; }
  static CopyResult fallback(u64 n) { return CopyResult{Kind::Fallback, n, None}; }
  static CopyResult failed(io::Error e, u64 n) { return CopyResult{Kind::Error, n, Option<io::Error>(std::move(e))}; }
};

enum class SpliceMode : u8 { Sendfile, Splice };

// The copy_file_range loop (1 GiB chunks) with the cached probe.
KTL_API CopyResult copy_regular_files(RawFd reader, RawFd writer, u64 max_len);
// The sendfile or splice loop (0x7FFFF000-byte chunks).
KTL_API CopyResult sendfile_splice(SpliceMode mode, RawFd reader, RawFd writer, u64 len);

// Kernel-copies what it can between the two ends, then runs `generic` for
// the rest (or for everything when an end has no descriptor).
using GenericCopy = io::Result<u64> (*)(io::Read&, io::Write&);
KTL_API io::Result<u64> copy_spec(io::Read& reader, io::Write& writer, GenericCopy generic);

// The probe states of copy_file_range (0 not probed, 1 unavailable,
// 2 available) and the sendfile/splice flags; for tests.
KTL_API u8 has_copy_file_range();
KTL_API bool has_sendfile();
KTL_API bool has_splice();

}  // namespace ktl::sys::pal::unix::kernel_copy
