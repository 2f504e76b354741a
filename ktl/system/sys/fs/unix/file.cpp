#include "ktl/system/internal/fs/unix/file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/foundation/num/error.hpp"
#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/error/error.hpp"
#include "ktl/system/internal/fs/unix/dir.hpp"
#include "ktl/system/sys/pal/common/small_c_string.hpp"
#include "ktl/system/sys/pal/unix/cvt.hpp"

namespace ktl::sys::fs::unix {

using pal::unix::cvt;
using pal::unix::cvt_r;

namespace {

// The integer conversion failure as an error object.
class IntConversionError final : public error::Error {
 public:
  fmt::Result fmt_debug(fmt::Formatter& f) const override {
    return fmt::Debug<num::TryFromIntError>::fmt(num::TryFromIntError{}, f);
  }
  fmt::Result fmt_display(fmt::Formatter& f) const override {
    return fmt::Display<num::TryFromIntError>::fmt(num::TryFromIntError{}, f);
  }
};

io::Error invalid_options(str msg) { return io::Error(io::ErrorKind::InvalidInput, msg); }
constexpr str NEED_WRITE = "creating or truncating a file requires write or append access";
constexpr str NEED_ACCESS = "must specify at least one of read, write, or append access";

// Drops the integer of a successful call; an error moves through unchanged.
io::Result<void> unit(io::Result<int> r) {
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  return Ok();
}

}  // namespace

// Append wins over write, so both together still give O_WRONLY | O_APPEND. With no access at all,
// the message depends on whether a creation option was set.
io::Result<int> OpenOptions::access_mode() const {
  if (append_) return read_ ? O_RDWR | O_APPEND : O_WRONLY | O_APPEND;
  if (read_ && write_) return O_RDWR;
  if (read_) return O_RDONLY;
  if (write_) return O_WRONLY;
  if (create_ || create_new_ || truncate_) return Err(invalid_options(NEED_WRITE));
  return Err(invalid_options(NEED_ACCESS));
}

// Read-only access with a creation option passes access_mode and is refused here. Append with
// truncate is refused too, unless create_new is set, since a new file has nothing to truncate.
io::Result<int> OpenOptions::creation_mode() const {
  if (!write_ && !append_) {
    if (truncate_ || create_ || create_new_) return Err(invalid_options(NEED_WRITE));
  } else if (append_ && truncate_ && !create_new_) {
    return Err(invalid_options(NEED_WRITE));
  }
  // create_new overrides create and truncate; O_EXCL makes the open fail with EEXIST if the name
  // is taken.
  if (create_new_) return O_CREAT | O_EXCL;
  return (create_ ? O_CREAT : 0) | (truncate_ ? O_TRUNC : 0);
}

io::Result<int> OpenOptions::flags() const {
  int access = KTL_TRY(access_mode());
  int creation = KTL_TRY(creation_mode());
  // Access bits are masked out of the custom flags, so they cannot alter the access chosen above.
  // Write, create and truncate give O_CLOEXEC | O_WRONLY | O_CREAT | O_TRUNC.
  return O_CLOEXEC | access | creation | (custom_flags_ & ~O_ACCMODE);
}

io::Result<File> File::open_c(const ffi::CStr& p, const OpenOptions& opts) {
  int flags = KTL_TRY(opts.flags());
  unsigned mode = opts.mode();
  int fd = KTL_TRY(cvt_r([&] { return ::open64(p.as_ptr(), flags, mode); }));
  return File(fd::unix::FileDesc::from_raw_fd(fd));
}

io::Result<File> File::open(ktl::Path p, const OpenOptions& opts) {
  return pal::common::run_path_with_cstr(p, [&](const ffi::CStr& c) { return open_c(c, opts); });
}

io::Result<void> File::fsync() const { return unit(cvt_r([&] { return ::fsync(as_raw_fd()); })); }
io::Result<void> File::datasync() const { return unit(cvt_r([&] { return ::fdatasync(as_raw_fd()); })); }

io::Result<void> File::truncate(u64 size) const {
  // ftruncate64 takes a signed size: 2^63 would turn negative in the cast below, so it is refused
  // first.
  if (size > u64(INT64_MAX)) return Err(io::Error(io::ErrorKind::InvalidInput, IntConversionError()));
  return unit(cvt_r([&] { return ::ftruncate64(as_raw_fd(), static_cast<off64_t>(size)); }));
}

io::Result<u64> File::seek(io::SeekFrom pos) const {
  int whence = SEEK_SET;
  off64_t off = 0;
  switch (pos.kind) {
    case io::SeekFrom::Kind::Start:
      off = static_cast<off64_t>(pos.start);
      break;
    case io::SeekFrom::Kind::End:
      whence = SEEK_END;
      off = pos.offset;
      break;
    case io::SeekFrom::Kind::Current:
      whence = SEEK_CUR;
      off = pos.offset;
      break;
  }
  off64_t n = KTL_TRY(cvt(::lseek64(as_raw_fd(), off, whence)));
  return static_cast<u64>(n);
}

io::Result<u64> File::tell() const { return seek(io::SeekFrom::Current(0)); }

io::Result<void> File::set_permissions(FilePermissions perm) const {
  return unit(cvt_r([&] { return ::fchmod(as_raw_fd(), perm.mode()); }));
}

io::Result<void> File::set_times(const FileTimes& times) const {
  struct ::timespec ts[2];
  times.to_timespecs(ts);
  return unit(cvt(::futimens(as_raw_fd(), ts)));
}

// flock is not retried here, so a signal during the wait comes back as an EINTR error. The lock
// belongs to the open file description, which duplicates of the descriptor share.
io::Result<void> File::lock() const { return unit(cvt(::flock(as_raw_fd(), LOCK_EX))); }
io::Result<void> File::lock_shared() const { return unit(cvt(::flock(as_raw_fd(), LOCK_SH))); }
io::Result<void> File::try_lock() const { return unit(cvt(::flock(as_raw_fd(), LOCK_EX | LOCK_NB))); }
io::Result<void> File::try_lock_shared() const { return unit(cvt(::flock(as_raw_fd(), LOCK_SH | LOCK_NB))); }
io::Result<void> File::unlock() const { return unit(cvt(::flock(as_raw_fd(), LOCK_UN))); }

io::Result<File> File::duplicate() const {
  fd::unix::FileDesc d = KTL_TRY(fd_.duplicate());
  return File(std::move(d));
}

Option<usize> File::buffer_capacity_required() const {
  io::Result<FileAttr> a = file_attr();
  if (a.is_err()) return None;
  off64_t pos = ::lseek64(as_raw_fd(), 0, SEEK_CUR);
  if (pos == -1) return None;
  u64 size = a.ok_ref().size();
  // A position past the end gives 0 instead of wrapping: size 100 at position 30 gives 70, at
  // position 120 gives 0.
  return static_cast<usize>(size > u64(pos) ? size - u64(pos) : 0);
}

}  // namespace ktl::sys::fs::unix

namespace ktl::fmt {

Result Debug<sys::fs::unix::OpenOptions>::fmt(const sys::fs::unix::OpenOptions& o, Formatter& f) {
  sys::fs::unix::Mode m{o.mode_};
  return f.debug_struct("OpenOptions")
      .field("read", o.read_)
      .field("write", o.write_)
      .field("append", o.append_)
      .field("truncate", o.truncate_)
      .field("create", o.create_)
      .field("create_new", o.create_new_)
      .field("custom_flags", o.custom_flags_)
      .field("mode", m)
      .finish();
}

Result Debug<sys::fs::unix::File>::fmt(const sys::fs::unix::File& file, Formatter& f) {
  int fd = file.as_raw_fd();
  DebugStruct d = f.debug_struct("File");
  d.field("fd", fd);
  // The kernel shows each open descriptor as a link here; if it cannot be read, the path field is
  // left out.
  PathBuf link = PathBuf::from("/proc/self/fd");
  String num = ktl::format("{}", fd);
  link.push(Path(num.as_str()));
  io::Result<PathBuf> target = sys::fs::unix::readlink(link);
  if (target.is_ok()) d.field("path", target.ok_ref());
  // If fcntl fails or the access bits are none of the three known values, both the read and write
  // fields are left out.
  int mode = ::fcntl(fd, F_GETFL);
  if (mode != -1) {
    bool r = false, w = false, known = true;
    switch (mode & O_ACCMODE) {
      case O_RDONLY: r = true; break;
      case O_WRONLY: w = true; break;
      case O_RDWR: r = w = true; break;
      default: known = false; break;
    }
    if (known) d.field("read", r).field("write", w);
  }
  return d.finish();
}

}  // namespace ktl::fmt
