// A depth-first walk over a directory tree, built on read_dir.
//
//   for (ktl::io::Result<ktl::fs::DirEntry>& r : ktl::fs::walk_dir("src")) {
//     if (r.is_err()) { ktl::eprintln("skipped: {}", r.unwrap_err()); continue; }
//     ktl::println("{}", r.unwrap().path().display());
//   }
//   auto w = ktl::fs::walk_dir("data").follow_links(true);   // enter linked directories
//
// Order: a directory's entry comes first, then everything below it, then
// its next sibling; siblings come in the order the directory lists them.
// The root itself is not yielded, only what lies below it; it is opened as
// read_dir opens a path, so a root that is a link to a directory is walked.
//
// Errors never end the walk: a directory that cannot be opened (or a
// listing that fails part-way) gives one Err item right after the entry of
// that directory (or first of all, for the root), and the walk goes on with
// the next sibling. The errors are those of read_dir, without the path.
//
// Symbolic links are yielded as entries and not entered unless
// follow_links(true) is set. Then a link whose target is a directory is
// entered (its entries' paths go through the link); a dangling link is only
// listed; a link that leads back to a directory being walked (one of its
// own ancestors) is listed and not entered, with an Err item of kind
// FilesystemLoop naming both paths. DirEntry::file_type() of a followed
// link still says symlink.
//
// The walk keeps one directory stream open per level below the root.
#pragma once
#include <utility>

#include "ktl/heap/vec.hpp"
#include "ktl/system/fs.hpp"

namespace ktl::fs {

// The walk's state: a stack of open directories and what to do next.
// Made by walk_dir(); moves, does not copy.
class WalkDir {
 public:
  // A walk of the tree under `root` (consumed); nothing is opened before the
  // first next().
  explicit WalkDir(PathBuf root) : next_dir_(std::move(root)), enter_next_(true) {}
  WalkDir(WalkDir&&) noexcept = default;
  WalkDir& operator=(WalkDir&&) noexcept = default;

  // Enter directories reached through symbolic links (default: no). Set it
  // before the first next().
  WalkDir& follow_links(bool yes) & {
    follow_links_ = yes;
    return *this;
  }
  WalkDir&& follow_links(bool yes) && {
    follow_links_ = yes;
    return std::move(*this);
  }

  // The next entry or error, None when the whole tree has been walked.
  KTL_API Option<io::Result<DirEntry>> next();

  // Range-for over the walk: each item is taken by next() as the loop
  // reaches it.
  class iterator {
   public:
    // The iterator concept's types: each entry or error, and a signed distance.
    using value_type = io::Result<DirEntry>;
    using difference_type = isize;
    iterator() = default;
    // Takes the first item of `w`, which must outlive the iterator.
    explicit iterator(WalkDir* w) : w_(w) { cur_ = w_->next(); }
    // The current item; only valid before the end.
    io::Result<DirEntry>& operator*() { return cur_.unwrap_unchecked(); }
    // Takes the next item.
    iterator& operator++() {
      cur_ = w_->next();
      return *this;
    }
    // Equal when both are at the end or both are not.
    bool operator==(const iterator& o) const { return cur_.is_none() == o.cur_.is_none(); }

   private:
    WalkDir* w_ = nullptr;
    Option<io::Result<DirEntry>> cur_;
  };
  // Walking takes items from next(); end is the exhausted state.
  iterator begin() { return iterator(this); }
  iterator end() { return iterator(); }

 private:
  // An open directory and, when links are followed, its identity (device
  // and inode) for the loop check.
  struct Level {
    ReadDir dir;
    u64 dev;
    u64 ino;
  };
  // Opens next_dir_ and pushes it; the error when that fails.
  Option<io::Error> enter();
  // Decides whether the walk enters `e` next; an error that the walk
  // yields after the entry when the decision itself fails.
  Option<io::Error> plan_descent(const DirEntry& e);
  // The level whose directory is (dev, ino), if one is being walked.
  const Level* ancestor(u64 dev, u64 ino) const;

  Vec<Level> stack_;
  PathBuf next_dir_;           // the directory to enter at the next call
  bool enter_next_ = false;    // whether next_dir_ is set
  Option<io::Error> pending_;  // an error to yield at the next call
  bool follow_links_ = false;
};

// A walk over everything below `root`; nothing is opened before the first
// next().
inline WalkDir walk_dir(Path root) { return WalkDir(root.to_path_buf()); }

}  // namespace ktl::fs
