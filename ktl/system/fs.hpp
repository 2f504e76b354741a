// Files, metadata, directories and whole-file operations.
//
//   ktl::fs::File f = KTL_TRY(ktl::fs::File::open("notes.txt"));
//   ktl::String text;
//   KTL_TRY(f.read_to_string(text));
//   KTL_TRY(ktl::fs::write("copy.txt", text.as_bytes()));
//   ktl::fs::ReadDir dir = KTL_TRY(ktl::fs::read_dir("."));
//   while (auto e = dir.next()) {
//     ktl::fs::DirEntry entry = KTL_TRY(std::move(e).unwrap());
//     ktl::println("{}", entry.path().display());
//   }
//
// Every path is staged as a C string (a stack buffer below 384 bytes); a
// path holding a 0 byte fails with InvalidInput "file name contained an
// unexpected NUL byte" before any system call. OS failures are returned,
// never panicked on.
#pragma once
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/io/read.hpp"
#include "ktl/system/io/seek.hpp"
#include "ktl/system/io/write.hpp"
#include "ktl/system/os/fd/owned.hpp"
#include "ktl/system/path.hpp"
#include "ktl/system/internal/fs/unix/attr.hpp"
#include "ktl/system/internal/fs/unix/dir.hpp"
#include "ktl/system/internal/fs/unix/file.hpp"
#include "ktl/system/internal/pal/unix/kernel_copy.hpp"
#include "ktl/system/time.hpp"

namespace ktl::fs {

namespace kc = sys::pal::unix::kernel_copy;

class Metadata;
class OpenOptions;
class Permissions;
class FileTimes;

// The type bits of a mode.
class KTL_API FileType {
 public:
  // Wraps the internal type.
  explicit FileType(sys::fs::unix::FileType t) : t_(t) {}
  // Whether the type bits (S_IFMT) are those of a regular file, a directory, a
  // symbolic link (only from a call that does not follow links), a block or
  // character device, a FIFO or a socket; at most one holds.
  bool is_file() const { return t_.is_file(); }
  bool is_dir() const { return t_.is_dir(); }
  bool is_symlink() const { return t_.is_symlink(); }
  bool is_block_device() const { return t_.is_block_device(); }
  bool is_char_device() const { return t_.is_char_device(); }
  bool is_fifo() const { return t_.is_fifo(); }
  bool is_socket() const { return t_.is_socket(); }
  // The internal type.
  const sys::fs::unix::FileType& as_inner() const { return t_; }
  friend bool operator==(FileType a, FileType b) { return a.t_ == b.t_; }

 private:
  sys::fs::unix::FileType t_;
};

// The permission bits (the whole mode).
class KTL_API Permissions {
 public:
  // Wraps the internal bits.
  explicit Permissions(sys::fs::unix::FilePermissions p) : p_(p) {}
  // From the mode bits as given, kept whole (type bits included); mode gives
  // them back and set_mode replaces them all.
  static Permissions from_mode(u32 mode) { return Permissions(sys::fs::unix::FilePermissions(mode)); }
  u32 mode() const { return p_.mode(); }
  void set_mode(u32 mode) { p_.set_mode(mode); }
  // No write bit set for anyone.
  bool readonly() const { return p_.readonly(); }
  // true clears all write bits; false sets the owner's write bit only.
  void set_readonly(bool ro) { p_.set_readonly(ro); }
  // The internal bits.
  const sys::fs::unix::FilePermissions& as_inner() const { return p_; }
  friend bool operator==(Permissions a, Permissions b) { return a.p_ == b.p_; }

 private:
  sys::fs::unix::FilePermissions p_;
};

// What stat reports about a file: type, size, permissions, times.
class KTL_API Metadata {
 public:
  // Wraps a stat record.
  explicit Metadata(sys::fs::unix::FileAttr a) : a_(a) {}
  // The type from st_mode, and its three common tests.
  FileType file_type() const;
  bool is_dir() const;
  bool is_file() const;
  bool is_symlink() const;
  // st_size: the size in bytes (for a symbolic link, the target path's length).
  u64 len() const;
  // st_mode as Permissions.
  Permissions permissions() const;
  // InvalidData "invalid timestamp" for an impossible nanosecond value.
  io::Result<time::SystemTime> modified() const;
  io::Result<time::SystemTime> accessed() const;
  // Unsupported when the file system or the stat64 fallback has no birth time.
  io::Result<time::SystemTime> created() const;

  // The stat record's fields as the kernel gave them: the device, inode, whole
  // mode, link count, owner, group, device number of a special file, size in
  // bytes, the access, modification and status-change times (seconds since
  // the Unix epoch and their nanosecond parts), the preferred I/O block size
  // and the count of 512-byte blocks allocated.
  u64 dev() const;
  u64 ino() const;
  u32 mode() const;
  u64 nlink() const;
  u32 uid() const;
  u32 gid() const;
  u64 rdev() const;
  u64 size() const;
  i64 atime() const;
  i64 atime_nsec() const;
  i64 mtime() const;
  i64 mtime_nsec() const;
  i64 ctime() const;
  i64 ctime_nsec() const;
  u64 blksize() const;
  u64 blocks() const;
  // The internal stat record.
  const sys::fs::unix::FileAttr& as_inner() const { return a_; }

 private:
  sys::fs::unix::FileAttr a_;
};

// Times for File::set_times; an unset one is left as it is.
class KTL_API FileTimes {
 public:
  FileTimes() = default;
  // Sets the access time to apply.
  FileTimes& set_accessed(time::SystemTime t) {
    t_.set_accessed(t);
    return *this;
  }
  // Sets the modification time to apply.
  FileTimes& set_modified(time::SystemTime t) {
    t_.set_modified(t);
    return *this;
  }
  // The internal times.
  const sys::fs::unix::FileTimes& as_inner() const { return t_; }

 private:
  sys::fs::unix::FileTimes t_;
};

// Why try_lock failed: someone else holds the lock, or an I/O error.
class KTL_API TryLockError {
 public:
  // The two forms: the lock is held elsewhere, or an I/O error; is_would_block
  // tells which.
  static TryLockError would_block() { return TryLockError(None); }
  static TryLockError error(io::Error e) { return TryLockError(Option<io::Error>(std::move(e))); }
  bool is_would_block() const { return e_.is_none(); }
  // The error of the second form; the first panics (unwrap of None).
  const io::Error& io_error(Location loc = Location::caller()) const { return e_.unwrap(loc); }
  // Consumes the error: the I/O error, none for would_block.
  Option<io::Error> into_error() && { return std::move(e_); }
  Option<io::Error> into_error(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

 private:
  explicit TryLockError(Option<io::Error> e) : e_(std::move(e)) {}
  Option<io::Error> e_;
};

// An open file. Not buffered: every read and write is a system call.
// Also readable and writable through a const reference (the kernel keeps
// the position), so a shared File may be used from several threads; a
// stream view of a shared file is sys::fd::unix::FdStream(file.as_inner().fd()).
class KTL_API File final : public io::Read, public io::Write, public io::Seek, public kc::CopyRead, public kc::CopyWrite {
 public:
  // Wraps an internal open file.
  explicit File(sys::fs::unix::File f) : inner_(std::move(f)) {}
  File(File&&) noexcept = default;
  File& operator=(File&&) noexcept = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() = default;

  // Read-only (O_RDONLY | O_CLOEXEC).
  static io::Result<File> open(Path p);
  // Write-only, created (0o666 before the umask) or truncated.
  static io::Result<File> create(Path p);
  // Write-only, failing with AlreadyExists when the path exists.
  static io::Result<File> create_new(Path p);
  // Fresh OpenOptions with nothing set.
  static OpenOptions options();
  // Takes ownership of an open descriptor (closed when the File is dropped).
  // from_raw_fd panics with "fd != -1" for -1.
  static File from_raw_fd(os::fd::RawFd fd, Location loc = Location::caller()) {
    return File(sys::fs::unix::File(sys::fd::unix::FileDesc::from_raw_fd(fd, loc)));
  }
  static File from(os::fd::OwnedFd fd) { return File(sys::fs::unix::File(sys::fd::unix::FileDesc(std::move(fd)))); }

  // The descriptor, borrowed: it stays owned by the File.
  os::fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
  os::fd::BorrowedFd as_fd() const { return inner_.fd().as_fd(); }
  // Consumes the File and hands back the descriptor, still open; the caller
  // closes it.
  os::fd::RawFd into_raw_fd() && { return std::move(inner_).into_fd().into_raw_fd(); }
  os::fd::RawFd into_raw_fd(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // Consumes the File and hands back the descriptor as an OwnedFd.
  os::fd::OwnedFd into_owned_fd() && { return std::move(inner_).into_fd().into_inner(); }
  os::fd::OwnedFd into_owned_fd(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // The internal file.
  const sys::fs::unix::File& as_inner() const { return inner_; }

  // fsync and fdatasync (data and only the metadata needed to read it back),
  // retried on EINTR.
  io::Result<void> sync_all() const;
  io::Result<void> sync_data() const;
  // ftruncate64; above i64::MAX fails with InvalidInput before any call.
  io::Result<void> set_len(u64 size) const;
  // fstat; the OS error on failure.
  io::Result<Metadata> metadata() const;
  // A second File on the same open file description (F_DUPFD_CLOEXEC): the
  // position and status flags are shared.
  io::Result<File> try_clone() const;
  // fchmod with the whole mode.
  io::Result<void> set_permissions(Permissions perm) const;
  // futimens; a time left unset stays as it is.
  io::Result<void> set_times(const FileTimes& times) const;
  // Sets only the modification time.
  io::Result<void> set_modified(time::SystemTime t) const { return set_times(FileTimes().set_modified(t)); }
  // Advisory whole-file locks (flock).
  io::Result<void> lock() const;
  io::Result<void> lock_shared() const;
  ktl::Result<void, TryLockError> try_lock() const;
  ktl::Result<void, TryLockError> try_lock_shared() const;
  io::Result<void> unlock() const;

  // Shared forms (const): one system call each, not retried on EINTR.
  io::Result<usize> read(Slice<u8> buf) const;
  io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) const;
  io::Result<usize> write(Slice<const u8> buf) const;
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) const;
  // Positional forms: pread64, pwrite64, preadv, pwritev.
  io::Result<usize> read_at(Slice<u8> buf, u64 offset) const;
  io::Result<usize> write_at(Slice<const u8> buf, u64 offset) const;
  io::Result<usize> read_vectored_at(Slice<io::IoSliceMut> bufs, u64 offset) const;
  io::Result<usize> write_vectored_at(Slice<const io::IoSlice> bufs, u64 offset) const;
  io::Result<void> read_buf_at(io::BorrowedCursor cursor, u64 offset) const;

  // io::Read
  io::Result<usize> read(Slice<u8> buf) override;
  io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override;
  bool is_read_vectored() const override { return true; }
  // Reserves the remaining size first (OutOfMemory when it cannot, before
  // reading), then reads to the end.
  io::Result<usize> read_to_end(Vec<u8>& buf) override;
  io::Result<usize> read_to_string(String& buf) override;
  // One read into the cursor's unfilled part, not retried on EINTR.
  io::Result<void> read_buf(io::BorrowedCursor cursor) override;
  // io::Write
  io::Result<usize> write(Slice<const u8> buf) override;
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override;
  bool is_write_vectored() const override { return true; }
  io::Result<void> flush() override { return Ok(); }
  // io::Seek
  io::Result<u64> seek(io::SeekFrom pos) override;
  io::Result<u64> stream_position() override;
  // The size from the metadata; a size of 0 (as /proc reports) is checked
  // by seeking to the end and back.
  io::Result<u64> stream_len() override;
  // Kernel copies: the descriptor's metadata.
  kc::CopyParams properties() const override;

 private:
  sys::fs::unix::File inner_;
};

// How File::open opens a file: read, write, append, truncate, create, create_new, mode.
class KTL_API OpenOptions {
 public:
  OpenOptions() = default;
  // Open for reading.
  OpenOptions& read(bool v) {
    o_.set_read(v);
    return *this;
  }
  // Open for writing.
  OpenOptions& write(bool v) {
    o_.set_write(v);
    return *this;
  }
  // Every write goes to the end (O_APPEND); implies writing. Combined with
  // truncate it fails at open with InvalidInput unless create_new is set.
  OpenOptions& append(bool v) {
    o_.set_append(v);
    return *this;
  }
  // Empties an existing file (O_TRUNC); needs write or append, else open fails
  // with InvalidInput.
  OpenOptions& truncate(bool v) {
    o_.set_truncate(v);
    return *this;
  }
  // Creates the file when missing (O_CREAT); needs write or append, else open
  // fails with InvalidInput.
  OpenOptions& create(bool v) {
    o_.set_create(v);
    return *this;
  }
  // Creates the file and fails with AlreadyExists when the path exists (O_CREAT
  // | O_EXCL, a symbolic link there included); overrides create and truncate
  // and needs write or append.
  OpenOptions& create_new(bool v) {
    o_.set_create_new(v);
    return *this;
  }
  // Permission bits of a created file (default 0o666, before the umask).
  OpenOptions& mode(u32 m) {
    o_.set_mode(m);
    return *this;
  }
  // Extra open flags; the access-mode bits among them are ignored.
  OpenOptions& custom_flags(i32 f) {
    o_.set_custom_flags(f);
    return *this;
  }
  // open64 with O_CLOEXEC always, retried on EINTR. Meaningless
  // combinations fail with InvalidInput before any call.
  io::Result<File> open(Path p) const;
  // The internal options.
  const sys::fs::unix::OpenOptions& as_inner() const { return o_; }

 private:
  sys::fs::unix::OpenOptions o_;
};

inline OpenOptions File::options() { return OpenOptions(); }

// One entry of a ReadDir: its path, name, type and metadata.
class KTL_API DirEntry {
 public:
  // Wraps an internal entry.
  explicit DirEntry(sys::fs::unix::DirEntry e) : e_(std::move(e)) {}
  // The listed path joined with the name.
  PathBuf path() const { return e_.path(); }
  // The entry's name, as a copy or borrowed from the entry.
  ffi::OsString file_name() const { return e_.file_name(); }
  ffi::OsStr file_name_ref() const { return e_.file_name_ref(); }
  // The inode number readdir reported.
  u64 ino() const { return e_.ino(); }
  // Does not follow a symbolic link.
  io::Result<Metadata> metadata() const;
  // Without a system call when the directory entry carries the type.
  io::Result<FileType> file_type() const;
  // The internal entry.
  const sys::fs::unix::DirEntry& as_inner() const { return e_; }

 private:
  sys::fs::unix::DirEntry e_;
};

// The entries of a directory, without "." and "..". An entry keeps the
// directory stream open.
class KTL_API ReadDir {
 public:
  // Wraps an open directory stream.
  explicit ReadDir(sys::fs::unix::ReadDir r) : r_(std::move(r)) {}
  // The next entry, or the readdir error, none at the end; after an error the
  // stream ends.
  Option<io::Result<DirEntry>> next();
  // The internal stream.
  const sys::fs::unix::ReadDir& as_inner() const { return r_; }

  // The range-for iterator over the entries.
  class iterator {
   public:
    // Each entry, or the error that ended the walk.
    using value_type = io::Result<DirEntry>;
    // Signed distance type of the iterator concept.
    using difference_type = isize;
    iterator() = default;
    // Reads the first entry of `r`, which must outlive the iterator.
    explicit iterator(ReadDir* r) : r_(r) { cur_ = r_->next(); }
    // The current entry; only valid before the end.
    io::Result<DirEntry>& operator*() { return cur_.unwrap_unchecked(); }
    // Reads the next entry.
    iterator& operator++() {
      cur_ = r_->next();
      return *this;
    }
    // Equal when both are at the end or both are not.
    bool operator==(const iterator& o) const { return cur_.is_none() == o.cur_.is_none(); }

   private:
    ReadDir* r_ = nullptr;
    Option<io::Result<DirEntry>> cur_;
  };
  // Walking reads the first entry; end is the exhausted state.
  iterator begin() { return iterator(this); }
  iterator end() { return iterator(); }

 private:
  sys::fs::unix::ReadDir r_;
};

// Creates directories with a mode, optionally with their parents.
class KTL_API DirBuilder {
 public:
  DirBuilder() = default;
  // Also create missing parents; an existing directory is then no error.
  DirBuilder& recursive(bool v) {
    recursive_ = v;
    return *this;
  }
  // Permission bits for mkdir (default 0o777, before the umask).
  DirBuilder& mode(u32 m) {
    b_.set_mode(m);
    return *this;
  }
  // mkdir with the mode. Without recursive an existing path fails with
  // AlreadyExists; with it, the missing parents are made first and a path
  // that is (or becomes meanwhile) a directory is success.
  io::Result<void> create(Path p) const;
  // The internal builder.
  const sys::fs::unix::DirBuilder& as_inner() const { return b_; }
  // Whether recursive was set.
  bool is_recursive() const { return recursive_; }

 private:
  io::Result<void> create_dir_all(Path p) const;
  sys::fs::unix::DirBuilder b_;
  bool recursive_ = false;
};

// Whole files.
KTL_API io::Result<Vec<u8>> read(Path p);
// InvalidData "stream did not contain valid UTF-8" for other bytes.
KTL_API io::Result<String> read_to_string(Path p);
// Creates or truncates the file (as File::create) and writes all of the
// bytes or text, retrying EINTR; a write of 0 bytes is WriteZero.
KTL_API io::Result<void> write(Path p, Slice<const u8> bytes);
inline io::Result<void> write(Path p, str text) { return write(p, Slice<const u8>(text.as_ptr(), text.len())); }
// Bytes and permission bits; InvalidInput when `from` is not a regular
// file. The number of bytes copied.
KTL_API io::Result<u64> copy(Path from, Path to);

// Single calls.
KTL_API io::Result<Metadata> metadata(Path p);
KTL_API io::Result<Metadata> symlink_metadata(Path p);
KTL_API io::Result<void> rename(Path from, Path to);
KTL_API io::Result<void> remove_file(Path p);
KTL_API io::Result<void> remove_dir(Path p);
// Never follows a symbolic link, even one swapped in while it runs.
KTL_API io::Result<void> remove_dir_all(Path p);
// mkdir with mode 0o777 (before the umask); create_dir_all also makes the
// missing parents and takes an existing directory as success (as
// DirBuilder).
KTL_API io::Result<void> create_dir(Path p);
KTL_API io::Result<void> create_dir_all(Path p);
// linkat without following `original` when it is a symbolic link.
KTL_API io::Result<void> hard_link(Path original, Path link);
// A symbolic link at `link` holding `original` as it is (not resolved).
KTL_API io::Result<void> symlink(Path original, Path link);
inline io::Result<void> soft_link(Path original, Path link) { return symlink(original, link); }
// The target a symbolic link holds (readlink, any length).
KTL_API io::Result<PathBuf> read_link(Path p);
// The absolute path with every link, "." and ".." resolved (realpath); the
// path must exist.
KTL_API io::Result<PathBuf> canonicalize(Path p);
// The entries of a directory (opendir).
KTL_API io::Result<ReadDir> read_dir(Path p);
// false only for NotFound (an ENOTDIR is an error).
KTL_API io::Result<bool> exists(Path p);
// chmod, following symbolic links.
KTL_API io::Result<void> set_permissions(Path p, Permissions perm);
// A symbolic link fails (ELOOP) and stays unchanged.
KTL_API io::Result<void> set_permissions_nofollow(Path p, Permissions perm);
// utimensat following symbolic links (set_times_nofollow changes the link
// itself); a time left unset stays as it is.
KTL_API io::Result<void> set_times(Path p, const FileTimes& times);
KTL_API io::Result<void> set_times_nofollow(Path p, const FileTimes& times);
// None leaves the owner or group unchanged.
KTL_API io::Result<void> chown(Path p, Option<u32> uid, Option<u32> gid);
KTL_API io::Result<void> fchown(os::fd::BorrowedFd fd, Option<u32> uid, Option<u32> gid);
KTL_API io::Result<void> lchown(Path p, Option<u32> uid, Option<u32> gid);
// chroot for this process; the OS error on failure.
KTL_API io::Result<void> chroot(Path p);
// A FIFO with the permission bits of `mode` (before the umask).
KTL_API io::Result<void> mkfifo(Path p, Permissions mode);

}  // namespace ktl::fs

namespace ktl::fmt {
template <>
struct KTL_API Debug<fs::File> {
  static Result fmt(const fs::File& f, Formatter& fm);
};
template <>
struct KTL_API Debug<fs::FileType> {
  static Result fmt(const fs::FileType& t, Formatter& f);
};
template <>
struct KTL_API Debug<fs::Permissions> {
  static Result fmt(const fs::Permissions& p, Formatter& f);
};
template <>
struct KTL_API Debug<fs::Metadata> {
  static Result fmt(const fs::Metadata& m, Formatter& f);
};
template <>
struct KTL_API Debug<fs::OpenOptions> {
  static Result fmt(const fs::OpenOptions& o, Formatter& f);
};
template <>
struct KTL_API Debug<fs::DirEntry> {
  static Result fmt(const fs::DirEntry& e, Formatter& f);
};
template <>
struct KTL_API Debug<fs::ReadDir> {
  static Result fmt(const fs::ReadDir& r, Formatter& f);
};
template <>
struct KTL_API Debug<fs::DirBuilder> {
  static Result fmt(const fs::DirBuilder& b, Formatter& f);
};
template <>
struct KTL_API Debug<fs::FileTimes> {
  static Result fmt(const fs::FileTimes& t, Formatter& f);
};
template <>
struct KTL_API Display<fs::TryLockError> {
  static Result fmt(const fs::TryLockError& e, Formatter& f);
};
template <>
struct KTL_API Debug<fs::TryLockError> {
  static Result fmt(const fs::TryLockError& e, Formatter& f);
};
}  // namespace ktl::fmt
