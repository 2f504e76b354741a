// Opening and handling files on Linux: the open flags of an OpenOptions
// record and the calls on an open file.
//
//   using namespace ktl::sys::fs::unix;
//   OpenOptions o;
//   o.set_write(true); o.set_create(true);
//   File f = KTL_TRY(File::open(path, o));        // open64(path, O_CLOEXEC|O_WRONLY|O_CREAT, 0666)
//   KTL_TRY(f.fsync());
#pragma once
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/system/io/seek.hpp"
#include "ktl/system/path.hpp"
#include "ktl/system/internal/fd/unix/file_desc.hpp"
#include "ktl/system/internal/fs/unix/attr.hpp"

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::sys::fs::unix {

class KTL_API OpenOptions {
 public:
  OpenOptions() = default;
  void set_read(bool v) { read_ = v; }
  void set_write(bool v) { write_ = v; }
  void set_append(bool v) { append_ = v; }
  void set_truncate(bool v) { truncate_ = v; }
  void set_create(bool v) { create_ = v; }
  void set_create_new(bool v) { create_new_ = v; }
  void set_custom_flags(i32 f) { custom_flags_ = f; }
  void set_mode(u32 m) { mode_ = m; }

  // The flags of the open64 call; InvalidInput errors (owning their
  // message) for the combinations that make no sense.
  io::Result<int> flags() const;
  u32 mode() const { return mode_; }

  i32 custom_flags_ = 0;
  u32 mode_ = 0666;
  bool read_ = false;
  bool write_ = false;
  bool append_ = false;
  bool truncate_ = false;
  bool create_ = false;
  bool create_new_ = false;

 private:
  io::Result<int> access_mode() const;
  io::Result<int> creation_mode() const;
};

// An open file: owns its descriptor.
class KTL_API File {
 public:
  explicit File(fd::unix::FileDesc fd) : fd_(std::move(fd)) {}
  // Stages the path and calls open64, retried on EINTR.
  static io::Result<File> open(ktl::Path p, const OpenOptions& opts);
  static io::Result<File> open_c(const ffi::CStr& p, const OpenOptions& opts);

  const fd::unix::FileDesc& fd() const { return fd_; }
  fd::unix::FileDesc into_fd() && { return std::move(fd_); }
  RawFd as_raw_fd() const { return fd_.as_raw_fd(); }

  io::Result<FileAttr> file_attr() const { return fstat(as_raw_fd()); }
  io::Result<void> fsync() const;
  io::Result<void> datasync() const;
  // InvalidInput (wrapping the integer conversion error) above i64::MAX.
  io::Result<void> truncate(u64 size) const;
  io::Result<u64> seek(io::SeekFrom pos) const;
  io::Result<u64> tell() const;
  io::Result<void> set_permissions(FilePermissions perm) const;
  io::Result<void> set_times(const FileTimes& times) const;
  io::Result<void> lock() const;
  io::Result<void> lock_shared() const;
  // Err(WouldBlock kind) when another holder has it.
  io::Result<void> try_lock() const;
  io::Result<void> try_lock_shared() const;
  io::Result<void> unlock() const;
  io::Result<File> duplicate() const;
  // The hint for read_to_end: size minus position, none on any error.
  Option<usize> buffer_capacity_required() const;

 private:
  fd::unix::FileDesc fd_;
};

}  // namespace ktl::sys::fs::unix

namespace ktl::fmt {
template <>
struct KTL_API Debug<sys::fs::unix::OpenOptions> {
  static Result fmt(const sys::fs::unix::OpenOptions& o, Formatter& f);
};
// File { fd: N, path: "...", read: true, write: false }.
template <>
struct KTL_API Debug<sys::fs::unix::File> {
  static Result fmt(const sys::fs::unix::File& o, Formatter& f);
};
}  // namespace ktl::fmt
