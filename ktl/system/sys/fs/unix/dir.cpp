#include "ktl/system/internal/fs/unix/dir.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/heap/alloc.hpp"
#include "ktl/system/sys/fs/remove_file.hpp"
#include "ktl/system/sys/pal/common/small_c_string.hpp"
#include "ktl/system/sys/pal/unix/cvt.hpp"
#include "ktl/system/internal/pal/unix/kernel_copy.hpp"
#include "ktl/system/sys/pal/unix/os.hpp"

namespace ktl::sys::fs::unix {

using pal::common::run_path_with_cstr;
using pal::unix::cvt;
using pal::unix::cvt_r;

namespace {

io::Result<void> unit(io::Result<int> r) {
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  return Ok();
}

// The tests run left to right, so n[2] is read only after n[1] proved to be '.', which keeps the
// reads inside the string. ".git" and "..a" are ordinary names.
bool is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// One path argument, one call.
template <class F>
io::Result<void> with_path(Path p, F&& call) {
  return run_path_with_cstr(p, [&](const ffi::CStr& c) { return unit(cvt(call(c.as_ptr()))); });
}
// Two path arguments: the first staged, then the second.
template <class F>
io::Result<void> with_paths(Path a, Path b, F&& call) {
  // The callbacks nest so that both C strings are alive during the call; a staging error in the
  // first path ends the work before the second is staged.
  return run_path_with_cstr(a, [&](const ffi::CStr& ca) {
    return run_path_with_cstr(b, [&](const ffi::CStr& cb) { return unit(cvt(call(ca.as_ptr(), cb.as_ptr()))); });
  });
}

constexpr io::SimpleMessage NOT_REGULAR{io::ErrorKind::InvalidInput,
                                        "the source path is neither a regular file nor a symlink to a regular file"};
constexpr io::SimpleMessage SAME_FILE{io::ErrorKind::InvalidInput,
                                      "the source and destination are the same file"};

}  // namespace

RawFd InnerReadDir::dirfd() const { return ::dirfd(dir_); }

InnerReadDir::~InnerReadDir() {
  if (dir_ == nullptr) return;
  if (::closedir(dir_) == -1) {
    io::Error e = io::Error::last_os_error();
    // An interrupted close is ignored, not repeated: Linux has already released the descriptor,
    // and its number may belong to another file by then.
    if (!e.is_interrupted()) ktl::panic("unexpected error during closedir: {:?}", e);
  }
}

Option<io::Result<DirEntry>> ReadDir::next() {
  if (end_of_stream_) return None;
  DIR* d = inner_->dir();
  for (;;) {
    // readdir64 returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it first is what tells the two apart.
    pal::unix::os::set_errno(0);
    struct ::dirent64* e = ::readdir64(d);
    if (e == nullptr) {
      // Set for an error too, so the error is reported once and the next call gives none.
      end_of_stream_ = true;
      i32 err = pal::unix::os::errno_();
      if (err != 0) return io::Result<DirEntry>(Err(io::Error::from_raw_os_error(err)));
      return None;
    }
    if (is_dot_or_dotdot(e->d_name)) continue;
    usize n = std::strlen(e->d_name);
    Vec<u8> bytes = Vec<u8>::with_capacity(n + 1);
    // The name is copied because the next readdir64 may overwrite the record. The n + 1 bytes
    // include the terminating NUL, as from_vec_with_nul_unchecked requires.
    bytes.extend_from_slice(Slice<const u8>(reinterpret_cast<const u8*>(e->d_name), n + 1));
    ffi::CString name = ffi::CString::from_vec_with_nul_unchecked(std::move(bytes));
    return io::Result<DirEntry>(DirEntry(inner_.clone(), e->d_ino, e->d_type, std::move(name)));
  }
}

// The lookup goes through the open directory rather than its path, so it still works after the
// directory is renamed. A symlink entry is described itself, not its target.
io::Result<FileAttr> DirEntry::metadata() const { return fstatat_nofollow(::dirfd(dir_->dir()), name_.as_c_str()); }

io::Result<FileType> DirEntry::file_type() const {
  switch (d_type_) {
    case DT_FIFO: return FileType(S_IFIFO);
    case DT_CHR: return FileType(S_IFCHR);
    case DT_DIR: return FileType(S_IFDIR);
    case DT_BLK: return FileType(S_IFBLK);
    case DT_REG: return FileType(S_IFREG);
    case DT_LNK: return FileType(S_IFLNK);
    case DT_SOCK: return FileType(S_IFSOCK);
    // Some file systems report DT_UNKNOWN, so the type then costs a metadata call, which can fail.
    // That result also carries permission bits in mode(), unlike the cases above; FileType's
    // equality ignores them.
    default: {
      FileAttr a = KTL_TRY(metadata());
      return a.file_type();
    }
  }
}

io::Result<ReadDir> readdir(Path p) { return readdir(p.to_path_buf()); }

io::Result<ReadDir> readdir(PathBuf&& p) {
  return run_path_with_cstr(p.as_path(), [&](const ffi::CStr& c) -> io::Result<ReadDir> {
    DIR* d = ::opendir(c.as_ptr());
    if (d == nullptr) return Err(io::Error::last_os_error());
    return ReadDir(ktl::sync::Arc<InnerReadDir>::make(d, std::move(p)));
  });
}

io::Result<void> DirBuilder::mkdir(Path p) const {
  // The process umask still removes bits from mode_.
  return with_path(p, [&](const char* c) { return ::mkdir(c, mode_); });
}

io::Result<void> unlink(Path p) { return sys::fs::remove_file(p.as_bytes()); }
io::Result<void> rmdir(Path p) { return with_path(p, [](const char* c) { return ::rmdir(c); }); }
io::Result<void> rename(Path a, Path b) {
  return with_paths(a, b, [](const char* x, const char* y) { return ::rename(x, y); });
}
io::Result<void> link(Path a, Path b) {
  // Flag 0 means a symlink at the first path is not followed: the new name refers to the link
  // itself.
  return with_paths(a, b, [](const char* x, const char* y) { return ::linkat(AT_FDCWD, x, AT_FDCWD, y, 0); });
}
io::Result<void> symlink(Path a, Path b) {
  return with_paths(a, b, [](const char* x, const char* y) { return ::symlink(x, y); });
}

io::Result<PathBuf> readlink(Path p) {
  return run_path_with_cstr(p, [](const ffi::CStr& c) -> io::Result<PathBuf> {
    Vec<u8> buf = Vec<u8>::with_capacity(256);
    for (;;) {
      ssize_t n = ::readlink(c.as_ptr(), reinterpret_cast<char*>(buf.as_mut_ptr()), buf.capacity());
      if (n == -1) return Err(io::Error::last_os_error());
      // readlink cuts a long target without an error, so a full buffer may hold only part of it. A
      // target of 255 bytes is accepted at once; one of 256 fills the buffer and is read again
      // into a larger one.
      if (static_cast<usize>(n) == buf.capacity()) {
        buf.reserve(buf.capacity() + 1);  // at least doubles
        continue;
      }
      buf.set_len(static_cast<usize>(n));
      buf.shrink_to_fit();
      return PathBuf::from_vec(std::move(buf));
    }
  });
}

io::Result<PathBuf> canonicalize(Path p) {
  return run_path_with_cstr(p, [](const ffi::CStr& c) -> io::Result<PathBuf> {
    // Given a null buffer, realpath allocates the result with malloc. The bytes are copied into a
    // Vec so that the C buffer can go back to free.
    char* r = ::realpath(c.as_ptr(), nullptr);
    if (r == nullptr) return Err(io::Error::last_os_error());
    usize n = std::strlen(r);
    Vec<u8> v = Vec<u8>::with_capacity(n);
    v.extend_from_slice(Slice<const u8>(reinterpret_cast<const u8*>(r), n));
    ::free(r);  // the C library's buffer
    return PathBuf::from_vec(std::move(v));
  });
}

io::Result<void> set_perm(Path p, FilePermissions perm) {
  return run_path_with_cstr(p, [&](const ffi::CStr& c) {
    // Unlike the with_path calls, chmod is repeated when a signal interrupts it.
    return unit(cvt_r([&] { return ::chmod(c.as_ptr(), perm.mode()); }));
  });
}

io::Result<void> set_perm_nofollow(Path p, FilePermissions perm) {
  OpenOptions o;
  o.set_read(true);
  // Non-blocking: opening a FIFO for reading would otherwise wait for a
  // writer (and some devices for a carrier); fchmod does not care.
  o.set_custom_flags(O_NOFOLLOW | O_NONBLOCK);
  File f = KTL_TRY(File::open(p, o));
  return f.set_permissions(perm);
}

io::Result<void> set_times(Path p, const FileTimes& times) {
  struct ::timespec ts[2];
  times.to_timespecs(ts);
  return with_path(p, [&](const char* c) { return ::utimensat(AT_FDCWD, c, ts, 0); });
}
io::Result<void> set_times_nofollow(Path p, const FileTimes& times) {
  struct ::timespec ts[2];
  times.to_timespecs(ts);
  return with_path(p, [&](const char* c) { return ::utimensat(AT_FDCWD, c, ts, AT_SYMLINK_NOFOLLOW); });
}
io::Result<void> chown(Path p, u32 uid, u32 gid) {
  return with_path(p, [&](const char* c) { return ::chown(c, uid, gid); });
}
io::Result<void> lchown(Path p, u32 uid, u32 gid) {
  return with_path(p, [&](const char* c) { return ::lchown(c, uid, gid); });
}
io::Result<void> fchown(RawFd fd, u32 uid, u32 gid) { return unit(cvt(::fchown(fd, uid, gid))); }
io::Result<void> chroot(Path p) { return with_path(p, [](const char* c) { return ::chroot(c); }); }
io::Result<void> mkfifo(Path p, u32 mode) { return with_path(p, [&](const char* c) { return ::mkfifo(c, mode); }); }

io::Result<bool> exists(Path p) {
  io::Result<FileAttr> a = stat(p);
  if (a.is_ok()) return true;
  // Only a missing file counts as false; a failure such as denied search permission leaves the
  // answer unknown and is returned. Links are followed, so a dangling symlink gives false.
  if (a.err_ref().kind() == io::ErrorKind::NotFound) return false;
  return Err(std::move(a).unwrap_err_unchecked());
}

// ---- recursive removal ----

namespace {

bool is_enoent(const io::Error& e) { return e.raw_os_error() == Option<io::RawOsError>(ENOENT); }

// Removes the directory `name` under `parent` (AT_FDCWD at the top) and
// everything in it. The directory is opened with O_NOFOLLOW | O_DIRECTORY,
// so a link put in its place fails the open and is unlinked instead.
io::Result<void> remove_dir_all_recursive(Option<RawFd> parent, const ffi::CStr& name) {
  RawFd at = parent.unwrap_or(AT_FDCWD);
  io::Result<int> opened =
      cvt_r([&] { return ::openat64(at, name.as_ptr(), O_CLOEXEC | O_RDONLY | O_NOFOLLOW | O_DIRECTORY); });
  if (opened.is_err()) {
    Option<io::RawOsError> code = opened.err_ref().raw_os_error();
    bool not_dir = code == Option<io::RawOsError>(ENOTDIR) || code == Option<io::RawOsError>(ELOOP);
    // Below the top, an entry that is not a directory is simply unlinked. At the top the error is
    // returned, so calling this on a regular file reports ENOTDIR and deletes nothing.
    if (not_dir && parent.is_some()) return unit(cvt(::unlinkat(at, name.as_ptr(), 0)));
    return Err(std::move(opened).unwrap_err_unchecked());
  }
  int fd = std::move(opened).unwrap_unchecked();
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Taken before close, which may change errno. A failed fdopendir leaves the descriptor with
    // the caller, while a successful one hands it to the stream.
    io::Error e = io::Error::last_os_error();
    ::close(fd);
    return Err(std::move(e));
  }
  {
    // The enclosing block closes the stream before the directory itself is removed. During
    // recursion each level keeps its own descriptor open, so depth is bounded by the descriptor
    // limit.
    InnerReadDir stream(dir, PathBuf());  // closes the stream on every path
    RawFd dfd = ::dirfd(dir);
    for (;;) {
      // Removals in the previous round may have left errno set; a stale ENOENT would otherwise
      // look like a read error at the end of the directory.
      pal::unix::os::set_errno(0);
      struct ::dirent64* e = ::readdir64(dir);
      if (e == nullptr) {
        i32 err = pal::unix::os::errno_();
        if (err != 0) return Err(io::Error::from_raw_os_error(err));
        break;
      }
      if (is_dot_or_dotdot(e->d_name)) continue;
      ffi::CStr child = ffi::CStr::from_ptr(e->d_name);
      io::Result<void> r = Ok();
      // An unknown type takes the directory route as well: if the open then gives ENOTDIR, the
      // nested call unlinks the entry.
      if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
        r = remove_dir_all_recursive(Option<RawFd>(dfd), child);
      } else {
        r = unit(cvt(::unlinkat(dfd, child.as_ptr(), 0)));
      }
      // An entry that has vanished meanwhile counts as removed; another error stops the walk, with
      // earlier deletions already done.
      if (r.is_err() && !is_enoent(r.err_ref())) return r;
    }
  }
  io::Result<void> r = unit(cvt(::unlinkat(at, name.as_ptr(), AT_REMOVEDIR)));
  if (r.is_err() && is_enoent(r.err_ref())) return Ok();
  return r;
}

}  // namespace

io::Result<void> remove_dir_all(Path p) {
  return run_path_with_cstr(p, [](const ffi::CStr& c) -> io::Result<void> {
    Option<io::Result<FileAttr>> sx = try_statx(AT_FDCWD, c.as_ptr(), AT_SYMLINK_NOFOLLOW);
    FileAttr attr;
    if (sx.is_some()) {
      attr = KTL_TRY(std::move(sx).unwrap_unchecked());
    } else {
      struct ::stat64 st;
      std::memset(&st, 0, sizeof st);
      KTL_TRY(cvt(::lstat64(c.as_ptr(), &st)));
      attr = FileAttr(st);
    }
    // A symlink at the top is removed itself and its target is left untouched.
    if (attr.file_type().is_symlink()) return unit(cvt(::unlink(c.as_ptr())));
    return remove_dir_all_recursive(None, c);
  });
}

// ---- copy ----

namespace {

// The plain loop: 8 KiB through a stack buffer.
io::Result<u64> plain_copy(RawFd in, RawFd out) {
  u8 buf[8192];
  u64 total = 0;
  for (;;) {
    ssize_t n = KTL_TRY(cvt_r([&] { return ::read(in, buf, sizeof buf); }));
    if (n == 0) return total;
    usize off = 0;
    // A write may take fewer bytes than offered: if 5000 of 8192 are accepted, the next round
    // offers the remaining 3192 from offset 5000.
    while (off < static_cast<usize>(n)) {
      ssize_t w = KTL_TRY(cvt_r([&] { return ::write(out, buf + off, static_cast<usize>(n) - off); }));
      // Without this, a write that keeps returning zero would loop forever.
      if (w == 0) return Err(io::Error(io::Error::WRITE_ALL_EOF));
      off += static_cast<usize>(w);
    }
    total += static_cast<u64>(n);
  }
}

}  // namespace

io::Result<u64> copy(Path from, Path to) {
  namespace kc = pal::unix::kernel_copy;
  OpenOptions ro;
  ro.set_read(true);
  File reader = KTL_TRY(File::open(from, ro));
  FileAttr in_attr = KTL_TRY(reader.file_attr());
  if (!in_attr.file_type().is_file()) return Err(io::Error(io::ConstError(NOT_REGULAR)));
  // The destination is opened without O_TRUNC: when it is the source itself
  // (the same path, a hard link, a symbolic link to it), truncating would
  // destroy the data before anything was read. It is truncated only once it
  // is known to be another file, and before its permissions change.
  OpenOptions wo;
  wo.set_write(true);
  wo.set_create(true);
  wo.set_mode(in_attr.as_stat().st_mode);
  File writer = KTL_TRY(File::open(to, wo));
  FileAttr out_attr = KTL_TRY(writer.file_attr());
  if (out_attr.as_stat().st_dev == in_attr.as_stat().st_dev && out_attr.as_stat().st_ino == in_attr.as_stat().st_ino)
    return Err(io::Error(io::ConstError(SAME_FILE)));
  if (out_attr.file_type().is_file()) {
    KTL_TRY(writer.truncate(0));
    KTL_TRY(writer.set_permissions(in_attr.perm()));
  }

  RawFd in = reader.as_raw_fd(), out = writer.as_raw_fd();
  u64 copied = 0;
  auto settle = [&](kc::CopyResult r, io::Result<u64>* done) -> bool {
    switch (r.kind) {
      case kc::CopyResult::Kind::Ended:
        *done = copied + r.bytes;
        return true;
      case kc::CopyResult::Kind::Error:
        *done = Err(std::move(r.error).unwrap_unchecked());
        return true;
      case kc::CopyResult::Kind::Fallback:
        copied += r.bytes;
        return false;
    }
    return false;
  };
  io::Result<u64> done = u64(0);
  bool out_regular = out_attr.file_type().is_file();
  bool out_stream = out_attr.file_type().is_fifo() || out_attr.file_type().is_socket();
  if (in_attr.size() > 0 && out_regular) {
    if (settle(kc::copy_regular_files(in, out, ~u64(0)), &done)) return done;
    if (settle(kc::sendfile_splice(kc::SpliceMode::Sendfile, in, out, ~u64(0)), &done)) return done;
  } else if (in_attr.size() > 0 && !out_stream) {
    if (settle(kc::sendfile_splice(kc::SpliceMode::Sendfile, in, out, ~u64(0)), &done)) return done;
  }
  u64 rest = KTL_TRY(plain_copy(in, out));
  return copied + rest;
}

}  // namespace ktl::sys::fs::unix

namespace ktl::fmt {
Result Debug<sys::fs::unix::DirBuilder>::fmt(const sys::fs::unix::DirBuilder& b, Formatter& f) {
  sys::fs::unix::Mode m{b.mode()};
  return f.debug_struct_field1_finish("DirBuilder", "mode", m);
}
}  // namespace ktl::fmt
