// Directories and path operations on Linux: directory streams, creation,
// the descriptor-based recursive removal, links, copying.
//
//   using namespace ktl::sys::fs::unix;
//   ReadDir rd = KTL_TRY(readdir(path));
//   while (auto e = rd.next()) { ... }            // never "." or ".."
//   KTL_TRY(remove_dir_all(path));                // never follows a symbolic link
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/heap/ffi/c_string.hpp"
#include "ktl/heap/sync/arc.hpp"
#include "ktl/system/path.hpp"
#include "ktl/system/internal/fs/unix/attr.hpp"
#include "ktl/system/internal/fs/unix/file.hpp"

// The C library's directory stream (DIR); only sys/ reads it.
struct __dirstream;

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::sys::fs::unix {

// The directory stream and the path it was opened with; closed when the
// last ReadDir or DirEntry sharing it goes.
class KTL_API InnerReadDir {
 public:
  InnerReadDir(::__dirstream* dir, PathBuf root) : dir_(dir), root_(std::move(root)) {}
  InnerReadDir(InnerReadDir&& o) noexcept : dir_(o.dir_), root_(std::move(o.root_)) { o.dir_ = nullptr; }
  InnerReadDir(const InnerReadDir&) = delete;
  // closedir; a failure other than EINTR panics ("unexpected error during
  // closedir: " ⟨error⟩): something else closed the descriptor.
  ~InnerReadDir();
  ::__dirstream* dir() const { return dir_; }
  // The stream's descriptor (dirfd).
  RawFd dirfd() const;
  Path root() const { return root_; }

 private:
  ::__dirstream* dir_;
  PathBuf root_;
};

class KTL_API DirEntry {
 public:
  DirEntry(ktl::sync::Arc<InnerReadDir> dir, u64 ino, u8 type, ffi::CString name)
      : dir_(std::move(dir)), d_ino_(ino), d_type_(type), name_(std::move(name)) {}
  PathBuf path() const { return dir_->root().join(Path(file_name_ref())); }
  ffi::OsString file_name() const { return ffi::OsString::from(file_name_ref()); }
  ffi::OsStr file_name_ref() const { return ffi::OsStr::from_bytes(name_.as_c_str().to_bytes()); }
  const ffi::CString& name_cstr() const { return name_; }
  u64 ino() const { return d_ino_; }
  u8 d_type() const { return d_type_; }
  // Not following a symbolic link, relative to the stream's descriptor.
  io::Result<FileAttr> metadata() const;
  // From d_type when the kernel filled it in, else from metadata().
  io::Result<FileType> file_type() const;

 private:
  ktl::sync::Arc<InnerReadDir> dir_;
  u64 d_ino_;
  u8 d_type_;
  ffi::CString name_;
};

class KTL_API ReadDir {
 public:
  explicit ReadDir(ktl::sync::Arc<InnerReadDir> inner) : inner_(std::move(inner)) {}
  // The next entry, an error once, or none at the end.
  Option<io::Result<DirEntry>> next();
  const InnerReadDir& inner() const { return *inner_; }

 private:
  ktl::sync::Arc<InnerReadDir> inner_;
  bool end_of_stream_ = false;
};

class KTL_API DirBuilder {
 public:
  DirBuilder() = default;
  void set_mode(u32 m) { mode_ = m; }
  u32 mode() const { return mode_; }
  // One mkdir, not retried.
  io::Result<void> mkdir(Path p) const;

 private:
  u32 mode_ = 0777;
};

// opendir(path), no retry.
KTL_API io::Result<ReadDir> readdir(Path p);
// The same, keeping `p` itself as the entries' root.
KTL_API io::Result<ReadDir> readdir(PathBuf&& p);
KTL_API io::Result<void> unlink(Path p);
KTL_API io::Result<void> rmdir(Path p);
KTL_API io::Result<void> rename(Path from, Path to);
KTL_API io::Result<void> link(Path original, Path link);
KTL_API io::Result<void> symlink(Path original, Path link);
// readlink with a buffer that starts at 256 bytes and grows while it may
// have cut the target.
KTL_API io::Result<PathBuf> readlink(Path p);
// realpath(path, NULL), copied to an exact-length PathBuf.
KTL_API io::Result<PathBuf> canonicalize(Path p);
KTL_API io::Result<void> set_perm(Path p, FilePermissions perm);
// Opens with O_NOFOLLOW, so a symbolic link fails (ELOOP) and is unchanged.
KTL_API io::Result<void> set_perm_nofollow(Path p, FilePermissions perm);
KTL_API io::Result<void> set_times(Path p, const FileTimes& times);
KTL_API io::Result<void> set_times_nofollow(Path p, const FileTimes& times);
KTL_API io::Result<void> chown(Path p, u32 uid, u32 gid);
KTL_API io::Result<void> lchown(Path p, u32 uid, u32 gid);
KTL_API io::Result<void> fchown(RawFd fd, u32 uid, u32 gid);
KTL_API io::Result<void> chroot(Path p);
KTL_API io::Result<void> mkfifo(Path p, u32 mode);
// metadata(path): true; NotFound: false; any other error is returned.
KTL_API io::Result<bool> exists(Path p);
// Removes a tree through directory descriptors opened with O_NOFOLLOW:
// links are unlinked, never followed, also when one replaces a directory
// while the removal runs.
KTL_API io::Result<void> remove_dir_all(Path p);
// Copies the bytes and the permission bits; the number of bytes.
KTL_API io::Result<u64> copy(Path from, Path to);

}  // namespace ktl::sys::fs::unix

namespace ktl::fmt {
template <>
struct KTL_API Debug<sys::fs::unix::ReadDir> {
  static Result fmt(const sys::fs::unix::ReadDir& r, Formatter& f) {
    return Debug<path::Path>::fmt(r.inner().root(), f);
  }
};
template <>
struct KTL_API Debug<sys::fs::unix::DirBuilder> {
  static Result fmt(const sys::fs::unix::DirBuilder& b, Formatter& f);
};
}  // namespace ktl::fmt
