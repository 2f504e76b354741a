#include "ktl/system/internal/fs/unix/attr.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cstring>

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/system/sys/pal/common/small_c_string.hpp"
#include "ktl/system/sys/pal/unix/cvt.hpp"
#include "ktl/system/sys/pal/unix/os.hpp"
#include "ktl/system/sys/pal/unix/weak.hpp"

namespace ktl::sys::fs::unix {

static_assert(sizeof(struct ::stat64) == FileAttr::STAT_SIZE && alignof(struct ::stat64) <= 8);
static_assert(MODE_TYPE_MASK == S_IFMT && MODE_SOCKET == S_IFSOCK && MODE_SYMLINK == S_IFLNK &&
              MODE_FILE == S_IFREG && MODE_BLOCK == S_IFBLK && MODE_DIR == S_IFDIR &&
              MODE_CHAR == S_IFCHR && MODE_FIFO == S_IFIFO);

FileAttr::FileAttr(const struct ::stat64& s) : statx_extra_(None) { std::memcpy(stat_, &s, sizeof s); }
FileAttr::FileAttr(const struct ::stat64& s, StatxExtraFields x) : statx_extra_(x) {
  std::memcpy(stat_, &s, sizeof s);
}
const struct ::stat64& FileAttr::as_stat() const { return *reinterpret_cast<const struct ::stat64*>(stat_); }
u64 FileAttr::size() const { return static_cast<u64>(as_stat().st_size); }
FilePermissions FileAttr::perm() const { return FilePermissions(as_stat().st_mode); }
FileType FileAttr::file_type() const { return FileType(as_stat().st_mode); }
u64 FileAttr::dev() const { return static_cast<u64>(as_stat().st_dev); }
u64 FileAttr::ino() const { return static_cast<u64>(as_stat().st_ino); }
u32 FileAttr::mode() const { return static_cast<u32>(as_stat().st_mode); }
u64 FileAttr::nlink() const { return static_cast<u64>(as_stat().st_nlink); }
u32 FileAttr::uid() const { return static_cast<u32>(as_stat().st_uid); }
u32 FileAttr::gid() const { return static_cast<u32>(as_stat().st_gid); }
u64 FileAttr::rdev() const { return static_cast<u64>(as_stat().st_rdev); }
i64 FileAttr::atime() const { return static_cast<i64>(as_stat().st_atim.tv_sec); }
i64 FileAttr::atime_nsec() const { return static_cast<i64>(as_stat().st_atim.tv_nsec); }
i64 FileAttr::mtime() const { return static_cast<i64>(as_stat().st_mtim.tv_sec); }
i64 FileAttr::mtime_nsec() const { return static_cast<i64>(as_stat().st_mtim.tv_nsec); }
i64 FileAttr::ctime() const { return static_cast<i64>(as_stat().st_ctim.tv_sec); }
i64 FileAttr::ctime_nsec() const { return static_cast<i64>(as_stat().st_ctim.tv_nsec); }
u64 FileAttr::blksize() const { return static_cast<u64>(as_stat().st_blksize); }
u64 FileAttr::blocks() const { return static_cast<u64>(as_stat().st_blocks); }

namespace {

constexpr io::SimpleMessage NO_BTIME_FS{io::ErrorKind::Unsupported,
                                        "creation time is not available for the filesystem"};
constexpr io::SimpleMessage NO_BTIME_PLATFORM{io::ErrorKind::Unsupported,
                                              "creation time is not available on this platform currently"};

constexpr u8 STATX_UNKNOWN = 0, STATX_AVAILABLE = 1, STATX_UNAVAILABLE = 2;
// The byte guards no other data, so relaxed ordering is enough. Threads that meet the unknown
// state together may each probe and store what they found.
std::atomic<u8> g_statx_state{STATX_UNKNOWN};

io::Result<time::SystemTime> system_time(i64 sec, i64 nsec) {
  pal::unix::Timespec t = KTL_TRY(pal::unix::Timespec::create(sec, nsec));
  return time::SystemTime::from_timespec(t);
}

// Packs a device number in the C library's 64-bit layout, with the low 12 bits of the major above
// the low 8 of the minor and the remaining bits higher up. Major 8, minor 0x101 gives 0x800 |
// 0x100000 | 0x01 = 0x100801. The operands are widened first because shifting a 32-bit value by 32
// is undefined.
u64 make_dev(u32 major, u32 minor) {
  u64 ma = major, mi = minor;
  return ((ma & 0xfffff000) << 32) | ((ma & 0xfff) << 8) | ((mi & 0xffffff00) << 12) | (mi & 0xff);
}

}  // namespace

u8 statx_state() { return g_statx_state.load(std::memory_order_relaxed); }
void set_statx_state(u8 s) { g_statx_state.store(s, std::memory_order_relaxed); }

io::Result<time::SystemTime> FileAttr::modified() const { return system_time(as_stat().st_mtime, as_stat().st_mtim.tv_nsec); }
io::Result<time::SystemTime> FileAttr::accessed() const { return system_time(as_stat().st_atime, as_stat().st_atim.tv_nsec); }
io::Result<time::SystemTime> FileAttr::created() const {
  if (statx_extra_.is_none()) return Err(io::Error(io::ConstError(NO_BTIME_PLATFORM)));
  const StatxExtraFields& x = statx_extra_.unwrap_unchecked();
  if ((x.stx_mask & STATX_BTIME) == 0) return Err(io::Error(io::ConstError(NO_BTIME_FS)));
  return system_time(x.btime_sec, x.btime_nsec);
}

void FileTimes::to_timespecs(struct ::timespec out[2]) const {
  // utimensat expects the access time at index 0 and the modification time at index 1.
  const Option<time::SystemTime>* t[2] = {&accessed_, &modified_};
  for (int i = 0; i < 2; ++i) {
    if (t[i]->is_some()) {
      out[i].tv_sec = t[i]->unwrap_unchecked().as_timespec().tv_sec();
      out[i].tv_nsec = t[i]->unwrap_unchecked().as_timespec().tv_nsec();
    } else {
      out[i].tv_sec = 0;
      out[i].tv_nsec = UTIME_OMIT;
    }
  }
}

Option<io::Result<FileAttr>> try_statx(RawFd dirfd, const char* path, int flags) {
  u8 state = statx_state();
  if (state == STATX_UNAVAILABLE) return None;
  struct ::statx buf;
  std::memset(&buf, 0, sizeof buf);
  if (pal::unix::weak::statx(dirfd, path, flags, 0xfff, &buf) == -1) {
    // Saved before the probe, which overwrites errno; the caller must get the error of its own
    // call.
    i32 e = pal::unix::os::errno_();
    if (state == STATX_AVAILABLE) return io::Result<FileAttr>(Err(io::Error::from_raw_os_error(e)));
    // Is the call there at all? A null buffer gives EFAULT when it is.
    int probe = pal::unix::weak::statx(0, nullptr, 0, 0xfff, nullptr);
    // For a missing file the first call gives ENOENT and the probe EFAULT, so statx exists and
    // ENOENT is returned. On a kernel without statx the probe gives ENOSYS instead, and the caller
    // falls back.
    if (probe == -1 && pal::unix::os::errno_() == EFAULT) {
      set_statx_state(STATX_AVAILABLE);
      return io::Result<FileAttr>(Err(io::Error::from_raw_os_error(e)));
    }
    set_statx_state(STATX_UNAVAILABLE);
    return None;
  }
  if (state == STATX_UNKNOWN) set_statx_state(STATX_AVAILABLE);
  struct ::stat64 st;
  std::memset(&st, 0, sizeof st);
  st.st_dev = make_dev(buf.stx_dev_major, buf.stx_dev_minor);
  st.st_ino = buf.stx_ino;
  st.st_nlink = buf.stx_nlink;
  st.st_mode = buf.stx_mode;
  st.st_uid = buf.stx_uid;
  st.st_gid = buf.stx_gid;
  st.st_rdev = make_dev(buf.stx_rdev_major, buf.stx_rdev_minor);
  st.st_size = static_cast<off64_t>(buf.stx_size);
  st.st_blksize = buf.stx_blksize;
  st.st_blocks = static_cast<blkcnt64_t>(buf.stx_blocks);
  st.st_atim.tv_sec = buf.stx_atime.tv_sec;
  st.st_atim.tv_nsec = buf.stx_atime.tv_nsec;
  st.st_mtim.tv_sec = buf.stx_mtime.tv_sec;
  st.st_mtim.tv_nsec = buf.stx_mtime.tv_nsec;
  st.st_ctim.tv_sec = buf.stx_ctime.tv_sec;
  st.st_ctim.tv_nsec = buf.stx_ctime.tv_nsec;
  // The birth time is copied even when the mask lacks its bit, so readers must check stx_mask
  // first, as created does.
  StatxExtraFields x{buf.stx_mask, buf.stx_btime.tv_sec, buf.stx_btime.tv_nsec};
  return io::Result<FileAttr>(FileAttr(st, x));
}

namespace {
template <class F>
io::Result<FileAttr> fallback(F&& call) {
  struct ::stat64 st;
  std::memset(&st, 0, sizeof st);
  KTL_TRY(pal::unix::cvt(call(&st)));
  // Built without the extra fields, which makes created report the platform message for this
  // record.
  return FileAttr(st);
}
}  // namespace

io::Result<FileAttr> stat(ktl::Path p) {
  return pal::common::run_path_with_cstr(p, [](const ffi::CStr& c) -> io::Result<FileAttr> {
    Option<io::Result<FileAttr>> r = try_statx(AT_FDCWD, c.as_ptr(), 0);
    if (r.is_some()) return std::move(r).unwrap_unchecked();
    return fallback([&](struct ::stat64* st) { return ::stat64(c.as_ptr(), st); });
  });
}

io::Result<FileAttr> lstat(ktl::Path p) {
  return pal::common::run_path_with_cstr(p, [](const ffi::CStr& c) -> io::Result<FileAttr> {
    Option<io::Result<FileAttr>> r = try_statx(AT_FDCWD, c.as_ptr(), AT_SYMLINK_NOFOLLOW);
    if (r.is_some()) return std::move(r).unwrap_unchecked();
    return fallback([&](struct ::stat64* st) { return ::lstat64(c.as_ptr(), st); });
  });
}

io::Result<FileAttr> fstat(RawFd fd) {
  // With AT_EMPTY_PATH and an empty name, statx describes the descriptor itself.
  Option<io::Result<FileAttr>> r = try_statx(fd, "", AT_EMPTY_PATH);
  if (r.is_some()) return std::move(r).unwrap_unchecked();
  return fallback([&](struct ::stat64* st) { return ::fstat64(fd, st); });
}

io::Result<FileAttr> fstatat_nofollow(RawFd dirfd, const ffi::CStr& name) {
  Option<io::Result<FileAttr>> r = try_statx(dirfd, name.as_ptr(), AT_SYMLINK_NOFOLLOW);
  if (r.is_some()) return std::move(r).unwrap_unchecked();
  return fallback([&](struct ::stat64* st) { return ::fstatat64(dirfd, name.as_ptr(), st, AT_SYMLINK_NOFOLLOW); });
}

}  // namespace ktl::sys::fs::unix

namespace ktl::fmt {

Result Debug<sys::fs::unix::Mode>::fmt(const sys::fs::unix::Mode& m, Formatter& f) {
  u32 mode = m.mode;
  char buf[32];
  usize n = 0;
  buf[n++] = '0';
  buf[n++] = 'o';
  // At least six octal digits, more when the value needs them.
  int top = 15;
  while (top < 30 && (mode >> (top + 3)) != 0) top += 3;
  for (int shift = top; shift >= 0; shift -= 3) buf[n++] = static_cast<char>('0' + ((mode >> shift) & 7));
  char type = 0;
  switch (mode & S_IFMT) {
    case S_IFIFO: type = 'p'; break;
    case S_IFCHR: type = 'c'; break;
    case S_IFDIR: type = 'd'; break;
    case S_IFBLK: type = 'b'; break;
    case S_IFREG: type = '-'; break;
    case S_IFLNK: type = 'l'; break;
    default: break;
  }
  if (type != 0) {
    buf[n++] = ' ';
    buf[n++] = '(';
    buf[n++] = type;
    auto triple = [&](u32 bits, bool special, char set_exec, char set_noexec) {
      buf[n++] = (bits & 4) ? 'r' : '-';
      buf[n++] = (bits & 2) ? 'w' : '-';
      bool x = (bits & 1) != 0;
      buf[n++] = special ? (x ? set_exec : set_noexec) : (x ? 'x' : '-');
    };
    triple((mode >> 6) & 7, (mode & S_ISUID) != 0, 's', 'S');
    triple((mode >> 3) & 7, (mode & S_ISGID) != 0, 's', 'S');
    triple(mode & 7, (mode & S_ISVTX) != 0 && (mode & S_IFMT) == S_IFDIR, 't', 'T');
    buf[n++] = ')';
  }
  return f.write_str(str::from_utf8_unchecked(buf, n));
}

Result Debug<sys::fs::unix::FileType>::fmt(const sys::fs::unix::FileType& t, Formatter& f) {
  sys::fs::unix::Mode m{t.mode()};
  return f.debug_struct_field1_finish("FileType", "mode", m);
}

Result Debug<sys::fs::unix::FilePermissions>::fmt(const sys::fs::unix::FilePermissions& p, Formatter& f) {
  sys::fs::unix::Mode m{p.mode()};
  return f.debug_struct_field1_finish("FilePermissions", "mode", m);
}

Result Debug<sys::fs::unix::FileTimes>::fmt(const sys::fs::unix::FileTimes& t, Formatter& f) {
  Option<time::SystemTime> a = t.accessed(), m = t.modified();
  return f.debug_struct_field2_finish("FileTimes", "accessed", a, "modified", m);
}

}  // namespace ktl::fmt
