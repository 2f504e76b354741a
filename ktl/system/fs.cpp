#include "ktl/system/fs.hpp"

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/foundation/str/validations.hpp"

namespace ktl::fs {

namespace unix_ = sys::fs::unix;

namespace {
constexpr io::SimpleMessage WHOLE_TREE{io::ErrorKind::Uncategorized, "failed to create whole tree"};

io::Result<Metadata> to_meta(io::Result<unix_::FileAttr> a) {
  if (a.is_err()) return Err(std::move(a).unwrap_err_unchecked());
  return Metadata(std::move(a).unwrap_unchecked());
}

// Splits a failed lock attempt in two: contention becomes the form without a payload, and any
// other failure keeps its io::Error for the caller.
ktl::Result<void, TryLockError> try_lock_result(io::Result<void> r) {
  if (r.is_ok()) return Ok();
  io::Error e = std::move(r).unwrap_err_unchecked();
  if (e.kind() == io::ErrorKind::WouldBlock) return Err(TryLockError::would_block());
  return Err(TryLockError::error(std::move(e)));
}

// The all-ones id is the value chown reads as "leave unchanged", so an owner of 1000 with no group
// is sent as 1000 and 0xFFFFFFFF.
u32 id_or_keep(Option<u32> id) { return id.unwrap_or(0xFFFFFFFFu); }
}  // namespace

io::Result<File> File::open(Path p) { return OpenOptions().read(true).open(p); }
io::Result<File> File::create(Path p) { return OpenOptions().write(true).create(true).truncate(true).open(p); }
io::Result<File> File::create_new(Path p) { return OpenOptions().read(true).write(true).create_new(true).open(p); }

io::Result<Metadata> File::metadata() const { return to_meta(inner_.file_attr()); }
io::Result<File> File::try_clone() const {
  unix_::File f = KTL_TRY(inner_.duplicate());
  return File(std::move(f));
}
ktl::Result<void, TryLockError> File::try_lock() const { return try_lock_result(inner_.try_lock()); }
ktl::Result<void, TryLockError> File::try_lock_shared() const { return try_lock_result(inner_.try_lock_shared()); }

io::Result<usize> File::read_to_end(Vec<u8>& buf) {
  Option<usize> hint = inner_.buffer_capacity_required();
  // A failed reservation returns here, before the file position has moved. Without a hint this
  // step is skipped.
  if (hint.is_some()) KTL_TRY(buf.try_reserve(hint.unwrap_unchecked()));
  return io::default_read_to_end(*this, buf, hint);
}

io::Result<usize> File::read_to_string(String& buf) {
  Option<usize> hint = inner_.buffer_capacity_required();
  if (hint.is_some()) KTL_TRY(buf.try_reserve(hint.unwrap_unchecked()));
  return io::default_read_to_string(*this, buf, hint);
}

io::Result<u64> File::stream_len() {
  unix_::FileAttr a = KTL_TRY(inner_.file_attr());
  // A nonzero size is taken from the metadata alone, leaving the position untouched.
  if (a.size() != 0) return a.size();
  u64 old = KTL_TRY(inner_.tell());
  u64 end = KTL_TRY(inner_.seek(io::SeekFrom::End(0)));
  // Puts the position back where it was: from 10 in a file ending at 4096, it seeks to 10 again.
  // When already at the end, the extra call is saved. If this seek fails, its error is returned
  // instead of the length.
  if (old != end) KTL_TRY(inner_.seek(io::SeekFrom::Start(old)));
  return end;
}

io::Result<File> OpenOptions::open(Path p) const {
  unix_::File f = KTL_TRY(unix_::File::open(p, o_));
  return File(std::move(f));
}

io::Result<Metadata> DirEntry::metadata() const { return to_meta(e_.metadata()); }
io::Result<FileType> DirEntry::file_type() const {
  unix_::FileType t = KTL_TRY(e_.file_type());
  return FileType(t);
}

Option<io::Result<DirEntry>> ReadDir::next() {
  Option<io::Result<unix_::DirEntry>> n = r_.next();
  // The outer None means the listing is over; a failed entry comes out as a present value holding
  // an error, so callers must check both layers.
  if (n.is_none()) return None;
  io::Result<unix_::DirEntry> r = std::move(n).unwrap_unchecked();
  if (r.is_err()) return io::Result<DirEntry>(Err(std::move(r).unwrap_err_unchecked()));
  return io::Result<DirEntry>(DirEntry(std::move(r).unwrap_unchecked()));
}

io::Result<void> DirBuilder::create(Path p) const {
  if (recursive_) return create_dir_all(p);
  return b_.mkdir(p);
}

io::Result<void> DirBuilder::create_dir_all(Path p) const {
  // The empty path counts as existing. This ends the recursion for relative paths: "a/b" goes to
  // "a", whose parent is empty.
  if (p.components().next().is_none()) return Ok();
  // Tries the full path first, so when the parent exists one mkdir is enough and no ancestor is
  // visited.
  io::Result<void> r = b_.mkdir(p);
  if (r.is_ok()) return Ok();
  if (r.err_ref().kind() != io::ErrorKind::NotFound) {
    // A directory that is already there makes mkdir fail, yet it is the wanted result. A regular
    // file at the path still yields the original error.
    if (p.is_dir()) return Ok();
    return r;
  }
  Option<Path> parent = p.parent();
  // NotFound on a path with no parent leaves nothing further up to create.
  if (parent.is_none()) return Err(io::Error(io::ConstError(WHOLE_TREE)));
  KTL_TRY(create_dir_all(parent.unwrap_unchecked()));
  // The ancestors exist now, so the first attempt is repeated. If something else made the
  // directory in between, the is_dir test below still reports success.
  r = b_.mkdir(p);
  if (r.is_ok() || p.is_dir()) return Ok();
  return r;
}

io::Result<Vec<u8>> read(Path p) {
  File f = KTL_TRY(File::open(p));
  io::Result<unix_::FileAttr> a = f.as_inner().file_attr();
  Option<usize> hint = None;
  Vec<u8> buf;
  // Failing to get the metadata is not fatal: the read goes ahead with no hint and no reservation.
  if (a.is_ok()) {
    usize size = static_cast<usize>(a.ok_ref().size());
    KTL_TRY(buf.try_reserve_exact(size));
    hint = size;
  }
  KTL_TRY(io::default_read_to_end(f, buf, hint));
  return buf;
}

io::Result<String> read_to_string(Path p) {
  File f = KTL_TRY(File::open(p));
  io::Result<unix_::FileAttr> a = f.as_inner().file_attr();
  Option<usize> hint = None;
  String s;
  if (a.is_ok()) {
    usize size = static_cast<usize>(a.ok_ref().size());
    // Only capacity changes through the raw vector, so the String still holds valid UTF-8.
    KTL_TRY(s.as_mut_vec().try_reserve_exact(size));
    hint = size;
  }
  KTL_TRY(io::default_read_to_string(f, s, hint));
  return s;
}

// Creating the file empties an existing one before any byte is written, so a later error can leave
// it partly written. Empty input still creates or truncates the file.
io::Result<void> write(Path p, Slice<const u8> bytes) {
  File f = KTL_TRY(File::create(p));
  usize off = 0;
  while (off < bytes.len()) {
    // One call may take only part of the data: if 4 of 10 bytes are accepted, the next pass sends
    // the 6 from offset 4.
    io::Result<usize> n = f.as_inner().fd().write(bytes.slice_from(off));
    if (n.is_err()) {
      // An interrupted call leaves the offset as it was, so the same bytes are sent again.
      if (n.err_ref().is_interrupted()) continue;
      return Err(std::move(n).unwrap_err_unchecked());
    }
    // A write that accepts nothing would otherwise repeat this loop forever.
    if (n.ok_ref() == 0) return Err(io::Error(io::Error::WRITE_ALL_EOF));
    off += n.ok_ref();
  }
  return Ok();
}

io::Result<u64> copy(Path from, Path to) { return unix_::copy(from, to); }
io::Result<Metadata> metadata(Path p) { return to_meta(unix_::stat(p)); }
io::Result<Metadata> symlink_metadata(Path p) { return to_meta(unix_::lstat(p)); }
io::Result<void> rename(Path from, Path to) { return unix_::rename(from, to); }
io::Result<void> remove_file(Path p) { return unix_::unlink(p); }
io::Result<void> remove_dir(Path p) { return unix_::rmdir(p); }
io::Result<void> remove_dir_all(Path p) { return unix_::remove_dir_all(p); }
io::Result<void> create_dir(Path p) { return DirBuilder().create(p); }
io::Result<void> create_dir_all(Path p) { return DirBuilder().recursive(true).create(p); }
io::Result<void> hard_link(Path original, Path link) { return unix_::link(original, link); }
io::Result<void> symlink(Path original, Path link) { return unix_::symlink(original, link); }
io::Result<PathBuf> read_link(Path p) { return unix_::readlink(p); }
io::Result<PathBuf> canonicalize(Path p) { return unix_::canonicalize(p); }
io::Result<ReadDir> read_dir(Path p) {
  unix_::ReadDir r = KTL_TRY(unix_::readdir(p));
  return ReadDir(std::move(r));
}
io::Result<bool> exists(Path p) { return unix_::exists(p); }
io::Result<void> set_permissions(Path p, Permissions perm) { return unix_::set_perm(p, perm.as_inner()); }
io::Result<void> set_permissions_nofollow(Path p, Permissions perm) {
  return unix_::set_perm_nofollow(p, perm.as_inner());
}
io::Result<void> set_times(Path p, const FileTimes& t) { return unix_::set_times(p, t.as_inner()); }
io::Result<void> set_times_nofollow(Path p, const FileTimes& t) { return unix_::set_times_nofollow(p, t.as_inner()); }
io::Result<void> chown(Path p, Option<u32> uid, Option<u32> gid) {
  return unix_::chown(p, id_or_keep(uid), id_or_keep(gid));
}
io::Result<void> fchown(os::fd::BorrowedFd fd, Option<u32> uid, Option<u32> gid) {
  return unix_::fchown(fd.as_raw_fd(), id_or_keep(uid), id_or_keep(gid));
}
io::Result<void> lchown(Path p, Option<u32> uid, Option<u32> gid) {
  return unix_::lchown(p, id_or_keep(uid), id_or_keep(gid));
}
io::Result<void> chroot(Path p) { return unix_::chroot(p); }
io::Result<void> mkfifo(Path p, Permissions mode) { return unix_::mkfifo(p, mode.mode()); }
FileType Metadata::file_type() const { return FileType(a_.file_type()); }
bool Metadata::is_dir() const { return a_.file_type().is_dir(); }
bool Metadata::is_file() const { return a_.file_type().is_file(); }
bool Metadata::is_symlink() const { return a_.file_type().is_symlink(); }
u64 Metadata::len() const { return a_.size(); }
u64 Metadata::size() const { return a_.size(); }
Permissions Metadata::permissions() const { return Permissions(a_.perm()); }
u64 Metadata::dev() const { return a_.dev(); }
u64 Metadata::ino() const { return a_.ino(); }
u32 Metadata::mode() const { return a_.mode(); }
u64 Metadata::nlink() const { return a_.nlink(); }
u32 Metadata::uid() const { return a_.uid(); }
u32 Metadata::gid() const { return a_.gid(); }
u64 Metadata::rdev() const { return a_.rdev(); }
i64 Metadata::atime() const { return a_.atime(); }
i64 Metadata::atime_nsec() const { return a_.atime_nsec(); }
i64 Metadata::mtime() const { return a_.mtime(); }
i64 Metadata::mtime_nsec() const { return a_.mtime_nsec(); }
i64 Metadata::ctime() const { return a_.ctime(); }
i64 Metadata::ctime_nsec() const { return a_.ctime_nsec(); }
u64 Metadata::blksize() const { return a_.blksize(); }
u64 Metadata::blocks() const { return a_.blocks(); }

}  // namespace ktl::fs

namespace ktl::fmt {

Result Debug<fs::FileType>::fmt(const fs::FileType& t, Formatter& f) {
  // A socket, fifo or device prints false for all three flags.
  bool a = t.is_file(), b = t.is_dir(), c = t.is_symlink();
  return f.debug_struct("FileType").field("is_file", a).field("is_dir", b).field("is_symlink", c).finish_non_exhaustive();
}

Result Debug<fs::Metadata>::fmt(const fs::Metadata& m, Formatter& f) {
  DebugStruct d = f.debug_struct("Metadata");
  fs::FileType t = m.file_type();
  fs::Permissions p = m.permissions();
  u64 len = m.len();
  d.field("file_type", t).field("permissions", p).field("len", len);
  io::Result<time::SystemTime> mo = m.modified(), ac = m.accessed(), cr = m.created();
  // Each time is printed only if it can be read; a file without a birth time simply has no
  // "created" field.
  if (mo.is_ok()) d.field("modified", mo.ok_ref());
  if (ac.is_ok()) d.field("accessed", ac.ok_ref());
  if (cr.is_ok()) d.field("created", cr.ok_ref());
  return d.finish_non_exhaustive();
}

Result Debug<fs::DirEntry>::fmt(const fs::DirEntry& e, Formatter& f) {
  PathBuf p = e.path();
  return f.debug_tuple_field1_finish("DirEntry", p);
}

Result Display<fs::TryLockError>::fmt(const fs::TryLockError& e, Formatter& f) {
  return f.write_str(e.is_would_block() ? str("lock acquisition failed because the operation would block")
                                        : str("lock acquisition failed due to I/O error"));
}

Result Debug<fs::TryLockError>::fmt(const fs::TryLockError& e, Formatter& f) {
  // This test must come first, because the would-block form holds no io::Error for io_error to
  // return.
  if (e.is_would_block()) return Debug<str>::fmt("WouldBlock", f);
  return Debug<io::Error>::fmt(e.io_error(), f);
}

}  // namespace ktl::fmt

namespace ktl::fs {

io::Result<void> File::sync_all() const { return inner_.fsync(); }
io::Result<void> File::sync_data() const { return inner_.datasync(); }
io::Result<void> File::set_len(u64 size) const { return inner_.truncate(size); }
io::Result<void> File::set_permissions(Permissions perm) const {
  return inner_.set_permissions(perm.as_inner());
}
io::Result<void> File::set_times(const FileTimes& times) const { return inner_.set_times(times.as_inner()); }
io::Result<void> File::lock() const { return inner_.lock(); }
io::Result<void> File::lock_shared() const { return inner_.lock_shared(); }
io::Result<void> File::unlock() const { return inner_.unlock(); }
io::Result<usize> File::read(Slice<u8> buf) const { return inner_.fd().read(buf); }
io::Result<usize> File::read_vectored(Slice<io::IoSliceMut> bufs) const {
  return inner_.fd().read_vectored(bufs);
}
io::Result<usize> File::write(Slice<const u8> buf) const { return inner_.fd().write(buf); }
io::Result<usize> File::write_vectored(Slice<const io::IoSlice> bufs) const {
  return inner_.fd().write_vectored(bufs);
}
io::Result<usize> File::read_at(Slice<u8> buf, u64 offset) const { return inner_.fd().read_at(buf, offset); }
io::Result<usize> File::write_at(Slice<const u8> buf, u64 offset) const {
  return inner_.fd().write_at(buf, offset);
}
io::Result<usize> File::read_vectored_at(Slice<io::IoSliceMut> bufs, u64 offset) const {
  return inner_.fd().read_vectored_at(bufs, offset);
}
io::Result<usize> File::write_vectored_at(Slice<const io::IoSlice> bufs, u64 offset) const {
  return inner_.fd().write_vectored_at(bufs, offset);
}
io::Result<void> File::read_buf_at(io::BorrowedCursor cursor, u64 offset) const {
  return inner_.fd().read_buf_at(cursor, offset);
}
io::Result<usize> File::read(Slice<u8> buf) { return inner_.fd().read(buf); }
io::Result<usize> File::read_vectored(Slice<io::IoSliceMut> bufs) { return inner_.fd().read_vectored(bufs); }
io::Result<void> File::read_buf(io::BorrowedCursor cursor) { return inner_.fd().read_buf(cursor); }
io::Result<usize> File::write(Slice<const u8> buf) { return inner_.fd().write(buf); }
io::Result<usize> File::write_vectored(Slice<const io::IoSlice> bufs) {
  return inner_.fd().write_vectored(bufs);
}
io::Result<u64> File::seek(io::SeekFrom pos) { return inner_.seek(pos); }
io::Result<u64> File::stream_position() { return inner_.tell(); }
kc::CopyParams File::properties() const { return kc::CopyParams{kc::fd_to_meta(as_raw_fd()), as_raw_fd()}; }
io::Result<time::SystemTime> Metadata::modified() const { return a_.modified(); }
io::Result<time::SystemTime> Metadata::accessed() const { return a_.accessed(); }
io::Result<time::SystemTime> Metadata::created() const { return a_.created(); }

}  // namespace ktl::fs

namespace ktl::fmt {

Result Debug<fs::File>::fmt(const fs::File& f, Formatter& fm) {
  return Debug<sys::fs::unix::File>::fmt(f.as_inner(), fm);
}
Result Debug<fs::Permissions>::fmt(const fs::Permissions& p, Formatter& f) {
  return f.debug_tuple_field1_finish("Permissions", p.as_inner());
}
Result Debug<fs::OpenOptions>::fmt(const fs::OpenOptions& o, Formatter& f) {
  return f.debug_tuple_field1_finish("OpenOptions", o.as_inner());
}
Result Debug<fs::ReadDir>::fmt(const fs::ReadDir& r, Formatter& f) {
  return f.debug_tuple_field1_finish("ReadDir", r.as_inner());
}
Result Debug<fs::DirBuilder>::fmt(const fs::DirBuilder& b, Formatter& f) {
  bool rec = b.is_recursive();
  return f.debug_struct_field2_finish("DirBuilder", "inner", b.as_inner(), "recursive", rec);
}
Result Debug<fs::FileTimes>::fmt(const fs::FileTimes& t, Formatter& f) {
  return Debug<sys::fs::unix::FileTimes>::fmt(t.as_inner(), f);
}

}  // namespace ktl::fmt
