#include "ktl/system/fs/walk_dir.hpp"

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/internal/fs/unix/attr.hpp"
#include "ktl/system/internal/fs/unix/dir.hpp"

namespace ktl::fs {

namespace unix_ = sys::fs::unix;

Option<io::Result<DirEntry>> WalkDir::next() {
  for (;;) {
    if (pending_.is_some()) return io::Result<DirEntry>(Err(std::move(pending_).unwrap_unchecked()));
    if (enter_next_) {
      enter_next_ = false;
      Option<io::Error> failed = enter();
      if (failed.is_some()) return io::Result<DirEntry>(Err(std::move(failed).unwrap_unchecked()));
    }
    if (stack_.is_empty()) return None;
    Option<io::Result<DirEntry>> item = stack_.last().unwrap_unchecked().dir.next();
    if (item.is_none()) {
      // The last entry of this directory is behind us: close it.
      (void)stack_.pop();
      continue;
    }
    const io::Result<DirEntry>& r = item.unwrap_unchecked();
    if (r.is_ok()) pending_ = plan_descent(r.ok_ref());
    return item;
  }
}

Option<io::Error> WalkDir::enter() {
  // The path moves into the stream's record: no second copy per directory.
  io::Result<unix_::ReadDir> opened = unix_::readdir(std::move(next_dir_));
  next_dir_ = PathBuf();
  if (opened.is_err()) return std::move(opened).unwrap_err_unchecked();
  ReadDir dir(std::move(opened).unwrap_unchecked());
  u64 dev = 0, ino = 0;
  if (follow_links_) {
    // The identity of what was opened, not of what the path names now.
    io::Result<unix_::FileAttr> a = unix_::fstat(dir.as_inner().inner().dirfd());
    if (a.is_err()) return std::move(a).unwrap_err_unchecked();
    dev = a.ok_ref().dev();
    ino = a.ok_ref().ino();
  }
  stack_.push(Level{std::move(dir), dev, ino});
  return None;
}

Option<io::Error> WalkDir::plan_descent(const DirEntry& e) {
  io::Result<FileType> t = e.file_type();
  if (t.is_err()) return std::move(t).unwrap_err_unchecked();
  if (t.ok_ref().is_dir()) {
    next_dir_ = e.path();
    enter_next_ = true;
    return None;
  }
  if (!follow_links_ || !t.ok_ref().is_symlink()) return None;
  PathBuf p = e.path();
  io::Result<Metadata> m = metadata(p);
  if (m.is_err()) {
    // A dangling link is a listed entry with nothing to enter.
    if (m.err_ref().kind() == io::ErrorKind::NotFound) return None;
    return std::move(m).unwrap_err_unchecked();
  }
  if (!m.ok_ref().is_dir()) return None;
  if (const Level* a = ancestor(m.ok_ref().dev(), m.ok_ref().ino())) {
    return io::Error(io::ErrorKind::FilesystemLoop,
                     format("{} leads back to {}, which is being walked", p.display(),
                            a->dir.as_inner().inner().root().display()));
  }
  next_dir_ = std::move(p);
  enter_next_ = true;
  return None;
}

const WalkDir::Level* WalkDir::ancestor(u64 dev, u64 ino) const {
  for (const Level& l : stack_)
    if (l.dev == dev && l.ino == ino) return &l;
  return nullptr;
}

}  // namespace ktl::fs
