// File metadata on Linux: the stat64 record, statx with its cached probe,
// modes, types, permissions and file times.
//
//   using namespace ktl::sys::fs::unix;
//   FileAttr a = KTL_TRY(stat(path));              // statx, or stat64 when statx is unusable
//   a.file_type().is_dir();
//   ktl::format("{:?}", Mode(0o104755));           // "0o104755 (-rwsr-xr-x)"
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/ffi/c_str.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/os/fd/raw.hpp"
#include "ktl/system/path.hpp"
#include "ktl/system/time.hpp"

// The C library's records; only sys/ reads them.
struct stat64;
struct timespec;

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::sys::fs::unix {

using ktl::os::fd::RawFd;

// The mode as shown in debug output.
struct Mode {
  u32 mode;
};

// The fields only statx gives.
struct StatxExtraFields {
  u32 stx_mask;
  i64 btime_sec;
  u32 btime_nsec;
};

// The type bits of a mode (S_IFMT and the S_IF* values, checked against the
// platform's in attr.cpp).
inline constexpr u32 MODE_TYPE_MASK = 0170000;
inline constexpr u32 MODE_SOCKET = 0140000, MODE_SYMLINK = 0120000, MODE_FILE = 0100000,
                     MODE_BLOCK = 0060000, MODE_DIR = 0040000, MODE_CHAR = 0020000, MODE_FIFO = 0010000;

class KTL_API FileType {
 public:
  explicit constexpr FileType(u32 mode) : mode_(mode) {}
  constexpr u32 mode() const { return mode_; }
  constexpr bool is(u32 type) const { return (mode_ & MODE_TYPE_MASK) == type; }
  constexpr bool is_file() const { return is(MODE_FILE); }
  constexpr bool is_dir() const { return is(MODE_DIR); }
  constexpr bool is_symlink() const { return is(MODE_SYMLINK); }
  constexpr bool is_block_device() const { return is(MODE_BLOCK); }
  constexpr bool is_char_device() const { return is(MODE_CHAR); }
  constexpr bool is_fifo() const { return is(MODE_FIFO); }
  constexpr bool is_socket() const { return is(MODE_SOCKET); }
  friend constexpr bool operator==(FileType a, FileType b) { return (a.mode_ & MODE_TYPE_MASK) == (b.mode_ & MODE_TYPE_MASK); }

 private:
  u32 mode_;
};

class KTL_API FilePermissions {
 public:
  explicit constexpr FilePermissions(u32 mode) : mode_(mode) {}
  constexpr u32 mode() const { return mode_; }
  void set_mode(u32 m) { mode_ = m; }
  // No write bit for anyone.
  constexpr bool readonly() const { return (mode_ & 0222) == 0; }
  // true clears every write bit; false sets the owner's only (making a
  // file writable for group and others is left to set_mode).
  void set_readonly(bool ro) {
    if (ro) mode_ &= ~u32(0222);
    else mode_ |= 0200;
  }
  friend constexpr bool operator==(FilePermissions a, FilePermissions b) { return a.mode_ == b.mode_; }

 private:
  u32 mode_;
};

// A stat64 record, plus the statx-only fields when it came from statx. The
// record is kept as its bytes (size and alignment checked in attr.cpp), so
// that this header needs no platform header.
class KTL_API FileAttr {
 public:
  static constexpr usize STAT_SIZE = 144;
  FileAttr() : stat_{}, statx_extra_(None) {}
  explicit FileAttr(const struct ::stat64& s);
  FileAttr(const struct ::stat64& s, StatxExtraFields x);

  const struct ::stat64& as_stat() const;
  const Option<StatxExtraFields>& statx_extra() const { return statx_extra_; }
  u64 size() const;
  FilePermissions perm() const;
  FileType file_type() const;
  // The record's fields.
  u64 dev() const;
  u64 ino() const;
  u32 mode() const;
  u64 nlink() const;
  u32 uid() const;
  u32 gid() const;
  u64 rdev() const;
  i64 atime() const;
  i64 atime_nsec() const;
  i64 mtime() const;
  i64 mtime_nsec() const;
  i64 ctime() const;
  i64 ctime_nsec() const;
  u64 blksize() const;
  u64 blocks() const;
  // InvalidData "invalid timestamp" for a nanosecond field of 1e9 or more.
  io::Result<time::SystemTime> modified() const;
  io::Result<time::SystemTime> accessed() const;
  // The birth time; Unsupported "creation time is not available for the
  // filesystem" when statx did not give it, "... on this platform
  // currently" when the record came from the stat64 family.
  io::Result<time::SystemTime> created() const;

 private:
  alignas(8) unsigned char stat_[STAT_SIZE];
  Option<StatxExtraFields> statx_extra_;
};

// Access and modification times to set; an absent one is left unchanged.
class KTL_API FileTimes {
 public:
  FileTimes() = default;
  Option<time::SystemTime> accessed() const { return accessed_; }
  Option<time::SystemTime> modified() const { return modified_; }
  FileTimes& set_accessed(time::SystemTime t) {
    accessed_ = t;
    return *this;
  }
  FileTimes& set_modified(time::SystemTime t) {
    modified_ = t;
    return *this;
  }
  // The utimensat array: UTIME_OMIT for an absent time.
  void to_timespecs(struct ::timespec out[2]) const;

 private:
  Option<time::SystemTime> accessed_;
  Option<time::SystemTime> modified_;
};

// statx(dirfd, path, flags, 0xfff) with the process-wide availability
// probe: none when statx cannot be used (the caller takes the stat64
// fallback), else the attributes or the error.
KTL_API Option<io::Result<FileAttr>> try_statx(RawFd dirfd, const char* path, int flags);

// The statx availability state (0 unknown, 1 available, 2 unavailable).
KTL_API u8 statx_state();
KTL_API void set_statx_state(u8 s);

// Metadata by path (following links / not), by descriptor, by name under a
// directory descriptor (not following links).
KTL_API io::Result<FileAttr> stat(ktl::Path p);
KTL_API io::Result<FileAttr> lstat(ktl::Path p);
KTL_API io::Result<FileAttr> fstat(RawFd fd);
KTL_API io::Result<FileAttr> fstatat_nofollow(RawFd dirfd, const ffi::CStr& name);

}  // namespace ktl::sys::fs::unix

namespace ktl::fmt {
// "0o" + six octal digits, then " (" type letter and rwx letters ")" for
// the types that have a letter.
template <>
struct KTL_API Debug<sys::fs::unix::Mode> {
  static Result fmt(const sys::fs::unix::Mode& m, Formatter& f);
};
template <>
struct KTL_API Debug<sys::fs::unix::FileType> {
  static Result fmt(const sys::fs::unix::FileType& t, Formatter& f);
};
template <>
struct KTL_API Debug<sys::fs::unix::FilePermissions> {
  static Result fmt(const sys::fs::unix::FilePermissions& p, Formatter& f);
};
template <>
struct KTL_API Debug<sys::fs::unix::FileTimes> {
  static Result fmt(const sys::fs::unix::FileTimes& t, Formatter& f);
};
}  // namespace ktl::fmt
