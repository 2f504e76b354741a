#include "ktl/system/path.hpp"

#include <string.h>

#include <cstring>

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/fs.hpp"
#include "ktl/system/sys/path/unix.hpp"

namespace ktl::path {

namespace {

ffi::OsStr os_of(const u8* p, usize n) { return ffi::OsStr::from_bytes(Slice<const u8>(p, n)); }

// What the bytes between two separators stand for, away from the start.
Option<Component> classify(const u8* p, usize n) {
  // An empty piece comes from a doubled or trailing slash. Like ".", it yields nothing, so
  // "a//./b" gives just a and b.
  if (n == 0) return None;
  if (n == 1 && p[0] == '.') return None;
  if (n == 2 && p[0] == '.' && p[1] == '.') return Component::parent_dir();
  return Component::normal(os_of(p, n));
}

const u8* find_first_sep(const u8* p, usize n) { return static_cast<const u8*>(std::memchr(p, '/', n)); }
const u8* find_last_sep(const u8* p, usize n) {
  while (n != 0) {
    if (p[n - 1] == '/') return p + n - 1;
    --n;
  }
  return nullptr;
}

}  // namespace

// The root is recorded here once, because ptr_ moves during iteration and the first byte left
// would no longer tell.
Components::Components(ffi::OsStr path)
    : ptr_(path.as_bytes().as_ptr()),
      len_(path.len()),
      has_physical_root_(path.len() != 0 && path.as_bytes().as_ptr()[0] == '/'),
      front_(State::Prefix),
      back_(State::Body) {}

// A leading "." counts only when it is all that is left or a slash follows: "." and "./a" qualify,
// ".a" does not. The answer has meaning only while ptr_ is still at the start of the path.
bool Components::include_cur_dir() const {
  if (has_physical_root_) return false;
  if (len_ == 1) return ptr_[0] == '.';
  return len_ >= 2 && ptr_[0] == '.' && ptr_[1] == '/';
}

// Counts the front bytes that next_back must leave for its StartDir step: 1 for "/a" and "./a", 0
// for "a". Once the front has passed StartDir those bytes are consumed, hence 0. Root and leading
// "." exclude each other, so the sum is at most 1.
usize Components::len_before_body() const {
  if (front_ > State::StartDir) return 0;
  usize root = has_physical_root_ ? 1 : 0;
  usize cur = include_cur_dir() ? 1 : 0;
  return root + cur;
}

Option<Component> Components::next() {
  while (!finished()) {
    switch (front_) {
      case State::Prefix:
        front_ = State::StartDir;
        break;
      case State::StartDir:
        // The state moves on before either return below, so the next call resumes in Body and
        // cannot yield the root twice.
        front_ = State::Body;
        if (has_physical_root_) {
          ++ptr_;
          --len_;
          return Component::root_dir();
        }
        if (include_cur_dir()) {
          ++ptr_;
          --len_;
          return Component::cur_dir();
        }
        break;
      case State::Body:
        if (len_ != 0) {
          const u8* sep = find_first_sep(ptr_, len_);
          usize n = sep != nullptr ? usize(sep - ptr_) : len_;
          const u8* start = ptr_;
          // The separator is consumed with its piece: for "usr/bin", n is 3 and drop is 4, which
          // leaves "bin". The last piece has no separator to drop.
          usize drop = sep != nullptr ? n + 1 : n;
          ptr_ += drop;
          len_ -= drop;
          Option<Component> c = classify(start, n);
          if (c.is_some()) return c;
        } else {
          front_ = State::Done;
        }
        break;
      case State::Done:
        break;
    }
  }
  return None;
}

Option<Component> Components::next_back() {
  while (!finished()) {
    switch (back_) {
      case State::Body: {
        usize before = len_before_body();
        if (len_ > before) {
          // For "/a/b", before is 1 and the body is "a/b". The last slash is at offset 2 of the
          // whole, so the piece is "b" with n 1, and len_ becomes 2, leaving "/a".
          const u8* body = ptr_ + before;
          usize body_len = len_ - before;
          const u8* sep = find_last_sep(body, body_len);
          const u8* start = sep != nullptr ? sep + 1 : body;
          usize n = usize(ptr_ + len_ - start);
          len_ = sep != nullptr ? usize(sep - ptr_) : before;
          Option<Component> c = classify(start, n);
          if (c.is_some()) return c;
        } else {
          back_ = State::StartDir;
        }
        break;
      }
      case State::StartDir:
        // The body is used up by now, so len_ covers just the root or the leading ".", and taking
        // one byte off removes exactly that.
        back_ = State::Prefix;
        if (has_physical_root_) {
          --len_;
          return Component::root_dir();
        }
        if (include_cur_dir()) {
          --len_;
          return Component::cur_dir();
        }
        break;
      case State::Prefix:
        back_ = State::Done;
        return None;
      case State::Done:
        break;
    }
  }
  return None;
}

// Drops front pieces that yield nothing. After a is taken from "a//b" the rest is "/b", and this
// turns it into "b", which would otherwise look like an absolute path.
void Components::trim_left() {
  while (len_ != 0) {
    const u8* sep = find_first_sep(ptr_, len_);
    usize n = sep != nullptr ? usize(sep - ptr_) : len_;
    if (classify(ptr_, n).is_some()) return;
    usize drop = sep != nullptr ? n + 1 : n;
    ptr_ += drop;
    len_ -= drop;
  }
}

// The same from the back, stopping at the root or leading ".": "/a/" becomes "/a", and "//"
// becomes "/" rather than an empty path.
void Components::trim_right() {
  usize before = len_before_body();
  while (len_ > before) {
    const u8* body = ptr_ + before;
    const u8* sep = find_last_sep(body, len_ - before);
    const u8* start = sep != nullptr ? sep + 1 : body;
    if (classify(start, usize(ptr_ + len_ - start)).is_some()) return;
    len_ = sep != nullptr ? usize(sep - ptr_) : before;
  }
}

Path Components::as_path() const {
  // Works on a copy, so the caller's iterator keeps its position. The front is trimmed only in
  // Body state, because before that it still holds the root or leading ".", which belongs to the
  // result.
  Components c = *this;
  if (c.front_ == State::Body) c.trim_left();
  if (c.back_ == State::Body) c.trim_right();
  return Path(os_of(c.ptr_, c.len_));
}

Path Iter::as_path() const { return inner_.as_path(); }

bool operator==(const Components& a0, const Components& b0) {
  // Shortcut: equal bytes in equal states give equal components. Unequal bytes prove nothing,
  // since "a//b" equals "a/b", so the walk below decides. The test for length 0 keeps memcmp away
  // from empty ranges.
  if (a0.len_ == b0.len_ && a0.front_ == b0.front_ && a0.back_ == State::Body && b0.back_ == State::Body) {
    if (a0.len_ == 0 || std::memcmp(a0.ptr_, b0.ptr_, a0.len_) == 0) return true;
  }
  Components a = a0, b = b0;
  for (;;) {
    // Paths in the same directory differ near their end, so walking from the back meets a
    // difference sooner.
    Option<Component> x = a.next_back();
    Option<Component> y = b.next_back();
    if (x.is_none() || y.is_none()) return x.is_none() && y.is_none();
    if (!(x.unwrap_unchecked() == y.unwrap_unchecked())) return false;
  }
}

std::strong_ordering operator<=>(const Components& a0, const Components& b0) {
  Components a = a0, b = b0;
  if (a.front_ == b.front_) {
    usize n = a.len_ < b.len_ ? a.len_ : b.len_;
    usize mismatch = 0;
    while (mismatch < n && a.ptr_[mismatch] == b.ptr_[mismatch]) ++mismatch;
    if (mismatch == n && a.len_ == b.len_) return std::strong_ordering::equal;
    // The first difference may lie inside a name, so both sides back up to the separator before
    // it. For "/usr/lib" and "/usr/local" the mismatch is at 6 and the separator at 4; skip is 5,
    // and "lib" is compared with "local".
    const u8* sep = find_last_sep(a.ptr_, mismatch);
    if (sep != nullptr) {
      usize skip = usize(sep - a.ptr_) + 1;
      a.ptr_ += skip;
      a.len_ -= skip;
      b.ptr_ += skip;
      b.len_ -= skip;
      // The skipped bytes held any root or leading ".". Without this change next would yield the
      // root a second time, or take an inner "." for a leading one.
      a.front_ = b.front_ = State::Body;
    }
  }
  for (;;) {
    Option<Component> x = a.next();
    Option<Component> y = b.next();
    // The side that runs out first is a prefix of the other and sorts before it: "a" comes before
    // "a/b".
    if (x.is_none()) return y.is_none() ? std::strong_ordering::equal : std::strong_ordering::less;
    if (y.is_none()) return std::strong_ordering::greater;
    std::strong_ordering o = x.unwrap_unchecked() <=> y.unwrap_unchecked();
    if (o != 0) return o;
  }
}

// ---- Path ----

PathBuf Path::to_path_buf() const { return PathBuf::from(*this); }

Option<Path> Path::parent() const {
  // What remains after one component is taken off the back is the parent: "/a/b" gives "/a", and
  // "a" gives an empty path, not none. "/" gives none, since its last component is the root.
  Components c = components();
  Option<Component> last = c.next_back();
  if (last.is_none()) return None;
  Component::Kind k = last.unwrap_unchecked().kind();
  if (k == Component::Kind::Normal || k == Component::Kind::CurDir || k == Component::Kind::ParentDir)
    return c.as_path();
  return None;
}

Option<ffi::OsStr> Path::file_name() const {
  // Reading from the back ignores trailing slashes and ".", so "a/b/" and "a/b/." are both named
  // b, while "a/.." and "/" have no name.
  Option<Component> last = components().next_back();
  if (last.is_some() && last.unwrap_unchecked().is_normal()) return last.unwrap_unchecked().as_os_str();
  return None;
}

namespace {

bool is_dotdot(ffi::OsStr n) { return n.len() == 2 && n.as_bytes().as_ptr()[0] == '.' && n.as_bytes().as_ptr()[1] == '.'; }

// The name split at its last dot: (before, after) or (name, none).
void rsplit_file_at_dot(ffi::OsStr name, ffi::OsStr* before, Option<ffi::OsStr>* after) {
  const u8* p = name.as_bytes().as_ptr();
  usize n = name.len();
  // Without this case ".." would split into "." and an empty extension.
  if (is_dotdot(name)) {
    *before = name;
    *after = None;
    return;
  }
  // The last dot splits the name unless it is the first byte: "a.tar.gz" gives "a.tar" and "gz",
  // "a." gives "a" and an empty extension, and ".profile" stays whole.
  const u8* dot = n == 0 ? nullptr : static_cast<const u8*>(::memrchr(p, '.', n));
  if (dot == nullptr || dot == p) {
    *before = name;
    *after = None;
    return;
  }
  *before = os_of(p, usize(dot - p));
  *after = os_of(dot + 1, n - usize(dot - p) - 1);
}

[[noreturn]] KTL_COLD void extension_has_separator(ffi::OsStr ext, Location loc) {
  ktl::panic_at(loc, "extension cannot contain path separators: {:?}", ext);
}

void validate_extension(ffi::OsStr ext, Location loc) {
  if (ext.len() != 0 && std::memchr(ext.as_bytes().as_ptr(), '/', ext.len()) != nullptr)
    extension_has_separator(ext, loc);
}

}  // namespace

Option<ffi::OsStr> Path::file_stem() const {
  Option<ffi::OsStr> name = file_name();
  if (name.is_none()) return None;
  ffi::OsStr before;
  Option<ffi::OsStr> after;
  rsplit_file_at_dot(name.unwrap_unchecked(), &before, &after);
  return before;
}

Option<ffi::OsStr> Path::extension() const {
  Option<ffi::OsStr> name = file_name();
  // None stands for no file name or no splitting dot; a name that ends in a dot gives an extension
  // that is present but empty.
  if (name.is_none()) return None;
  ffi::OsStr before;
  Option<ffi::OsStr> after;
  rsplit_file_at_dot(name.unwrap_unchecked(), &before, &after);
  return after;
}

Option<ffi::OsStr> Path::file_prefix() const {
  Option<ffi::OsStr> name_o = file_name();
  if (name_o.is_none()) return None;
  ffi::OsStr name = name_o.unwrap_unchecked();
  if (is_dotdot(name) || name.len() <= 1) return name;
  const u8* p = name.as_bytes().as_ptr();
  // The search begins at the second byte, which exists because shorter names returned above. A
  // leading dot thus stays in the result: ".config.bak" gives ".config", and "a.tar.gz" gives "a".
  const u8* dot = static_cast<const u8*>(std::memchr(p + 1, '.', name.len() - 1));
  if (dot == nullptr) return name;
  return os_of(p, usize(dot - p));
}

namespace {
// Walks `base` against `c`; true when every component of base matched.
bool iter_after(Components& c, Components base) {
  // c is the caller's iterator, while base is a copy. On success c stands just behind the matched
  // components, which is what strip_prefix returns as the rest; on failure it has already moved
  // and should not be used further.
  for (;;) {
    Option<Component> want = base.next();
    if (want.is_none()) return true;
    Option<Component> got = c.next();
    if (got.is_none() || !(got.unwrap_unchecked() == want.unwrap_unchecked())) return false;
  }
}
}  // namespace

bool Path::starts_with(Path base) const {
  Components c = components();
  return iter_after(c, base.components());
}

// An empty child matches any path. A child with a root matches only when the whole path equals it,
// so "/a/b" ends with "b" but not with "/b".
bool Path::ends_with(Path child) const {
  Components c = components();
  Components b = child.components();
  for (;;) {
    Option<Component> want = b.next_back();
    if (want.is_none()) return true;
    Option<Component> got = c.next_back();
    if (got.is_none() || !(got.unwrap_unchecked() == want.unwrap_unchecked())) return false;
  }
}

ktl::Result<Path, StripPrefixError> Path::strip_prefix(Path base) const {
  Components c = components();
  if (!iter_after(c, base.components())) return Err(StripPrefixError{});
  // For "/a/b/c" and base "/a" this is "b/c", with no leading slash; for equal paths it is empty.
  return c.as_path();
}

PathBuf Path::join(Path other) const {
  PathBuf b = PathBuf::with_capacity(len());
  b.push(*this);
  b.push(other);
  return b;
}

PathBuf Path::with_file_name(ffi::OsStr name) const {
  PathBuf b = to_path_buf();
  b.set_file_name(name);
  return b;
}

PathBuf Path::with_extension(ffi::OsStr ext, Location loc) const {
  // What set_extension gives on a copy, built into a buffer sized once. The
  // stem is taken from the whole path: cutting the extension off first could
  // change it ("x/..gz" would become "x/..", which has no file name).
  validate_extension(ext, loc);
  Option<ffi::OsStr> old = extension();
  usize cap = old.is_some() ? len() - old.unwrap_unchecked().len() + ext.len() : len() + ext.len() + 1;
  ffi::OsString s = ffi::OsString::with_capacity(cap);
  Option<ffi::OsStr> stem = file_stem();
  if (stem.is_none()) {
    s.push(as_os_str());
    return PathBuf(std::move(s));
  }
  ffi::OsStr st = stem.unwrap_unchecked();
  s.push(os_of(as_bytes().as_ptr(), usize(st.as_bytes().as_ptr() - as_bytes().as_ptr()) + st.len()));
  if (!ext.is_empty()) {
    s.push(ffi::OsStr("."));
    s.push(ext);
  }
  return PathBuf(std::move(s));
}

PathBuf Path::with_added_extension(ffi::OsStr ext, Location loc) const {
  PathBuf b = to_path_buf();
  b.add_extension(ext, loc);
  return b;
}

ktl::Result<PathBuf, NormalizeError> Path::normalize_lexically() const {
  Components c = components();
  PathBuf out;
  Option<Component> first = c.next();
  if (first.is_none()) return out;
  // The length of out that ".." must not cut into: 1 after a leading "/" or ".", 0 when the path
  // starts with a name.
  usize root_len = 0;
  Component f = first.unwrap_unchecked();
  switch (f.kind()) {
    case Component::Kind::Prefix:
    case Component::Kind::ParentDir:
      return Err(NormalizeError{});
    case Component::Kind::RootDir:
    case Component::Kind::CurDir:
      out.push(f);
      root_len = out.len();
      break;
    case Component::Kind::Normal:
      out.push(f);
      break;
  }
  for (Option<Component> x = c.next(); x.is_some(); x = c.next()) {
    Component k = x.unwrap_unchecked();
    switch (k.kind()) {
      case Component::Kind::Prefix:
        return Err(NormalizeError{});
      // next yields these two only as the first component, which was handled above.
      case Component::Kind::RootDir:
      case Component::Kind::CurDir:
        break;
      case Component::Kind::ParentDir:
        // For "/a/../../b", the first ".." pops "/a" back to "/", whose length 1 equals root_len,
        // so the second ".." is an error.
        if (out.len() == root_len) return Err(NormalizeError{});
        out.pop();
        break;
      case Component::Kind::Normal:
        out.push(k);
        break;
    }
  }
  return out;
}

bool Path::is_file() const {
  io::Result<fs::Metadata> m = fs::metadata(*this);
  return m.is_ok() && m.ok_ref().is_file();
}
bool Path::is_dir() const {
  io::Result<fs::Metadata> m = fs::metadata(*this);
  return m.is_ok() && m.ok_ref().is_dir();
}
bool Path::is_symlink() const {
  io::Result<fs::Metadata> m = fs::symlink_metadata(*this);
  return m.is_ok() && m.ok_ref().is_symlink();
}
bool Path::exists() const { return fs::metadata(*this).is_ok(); }
io::Result<bool> Path::try_exists() const { return fs::exists(*this); }

// ---- PathBuf ----

void PathBuf::push(Path p) {
  // A rooted p discards the old text. Otherwise an empty buffer gets no slash, as that would make
  // a relative path absolute. Pushing an empty p onto "a" gives "a/".
  if (p.has_root()) {
    inner_.clear();
  } else if (!inner_.is_empty() && inner_.as_os_str().as_bytes().as_ptr()[inner_.len() - 1] != '/') {
    inner_.push(ffi::OsStr("/"));
  }
  inner_.push(p.as_os_str());
}

Box<Path> PathBuf::into_boxed_path() && { return Box<Path>(std::move(inner_).into_boxed_os_str()); }

bool PathBuf::pop() {
  Option<Path> parent = as_path().parent();
  if (parent.is_none()) return false;
  // The parent is a view that begins at this buffer's first byte, so its length alone says where
  // to cut. "a/b/" becomes "a".
  inner_.truncate(parent.unwrap_unchecked().len());
  return true;
}

void PathBuf::set_file_name(ffi::OsStr name) {
  // A path that ends in ".." or the root has no name to remove, so the new one is appended: "a/.."
  // with "x" becomes "a/../x".
  if (file_name().is_some()) pop();
  push(Path(name));
}

bool PathBuf::set_extension(ffi::OsStr ext, Location loc) {
  // Runs before any change, so a rejected extension leaves the path as it was.
  validate_extension(ext, loc);
  Option<ffi::OsStr> stem = file_stem();
  if (stem.is_none()) return false;
  const u8* base = inner_.as_os_str().as_bytes().as_ptr();
  ffi::OsStr s = stem.unwrap_unchecked();
  // The stem points into this buffer, so its offset gives the cut: in "/etc/a.conf" it starts at 5
  // with length 1, and end is 6. This must be worked out before reserve_exact, which may move the
  // bytes.
  usize end = usize(s.as_bytes().as_ptr() - base) + s.len();
  inner_.truncate(end);
  // With an empty ext the truncation above is the whole job: "a.txt" becomes "a", without the dot.
  if (!ext.is_empty()) {
    inner_.reserve_exact(ext.len() + 1);
    inner_.push(ffi::OsStr("."));
    inner_.push(ext);
  }
  return true;
}

bool PathBuf::add_extension(ffi::OsStr ext, Location loc) {
  validate_extension(ext, loc);
  Option<ffi::OsStr> name = file_name();
  if (name.is_none()) return false;
  // Returns before the truncation, so a trailing slash survives when there is nothing to add.
  if (ext.is_empty()) return true;
  const u8* base = inner_.as_os_str().as_bytes().as_ptr();
  ffi::OsStr n = name.unwrap_unchecked();
  // Cutting right behind the name removes trailing slashes, so "a.tar/" with "gz" becomes
  // "a.tar.gz".
  usize end = usize(n.as_bytes().as_ptr() - base) + n.len();
  inner_.truncate(end);
  inner_.reserve_exact(ext.len() + 1);
  inner_.push(ffi::OsStr("."));
  inner_.push(ext);
  return true;
}

void PathBuf::push_trailing_sep() {
  // An empty path stays empty, because a lone slash would turn it into the root.
  if (!inner_.is_empty() && inner_.as_os_str().as_bytes().as_ptr()[inner_.len() - 1] != '/')
    inner_.push(ffi::OsStr("/"));
}

void PathBuf::pop_trailing_sep() {
  usize n = inner_.len();
  const u8* p = inner_.as_os_str().as_bytes().as_ptr();
  if (n == 0 || p[n - 1] != '/') return;
  // A path that is only a root, such as "/" or "//", keeps its slashes; stripping them would leave
  // an empty, relative path. Others lose all trailing slashes, so "a//" becomes "a".
  if (as_path().has_root() && as_path().parent().is_none()) return;
  while (n != 0 && p[n - 1] == '/') --n;
  inner_.truncate(n);
}

io::Result<PathBuf> absolute(Path path) { return sys::path::unix::absolute(path); }

}  // namespace ktl::path

namespace ktl::fmt {

Result Debug<path::Component>::fmt(const path::Component& c, Formatter& f) {
  switch (c.kind()) {
    case path::Component::Kind::Prefix: {
      path::PrefixComponent p(c.as_os_str());
      return f.debug_tuple_field1_finish("Prefix", p);
    }
    case path::Component::Kind::RootDir:
      return f.write_str("RootDir");
    case path::Component::Kind::CurDir:
      return f.write_str("CurDir");
    case path::Component::Kind::ParentDir:
      return f.write_str("ParentDir");
    case path::Component::Kind::Normal: {
      ffi::OsStr s = c.as_os_str();
      return f.debug_tuple_field1_finish("Normal", s);
    }
  }
  return Ok();
}

Result Debug<path::PrefixComponent>::fmt(const path::PrefixComponent& c, Formatter& f) {
  ffi::OsStr raw = c.as_os_str();
  return f.debug_struct_field1_finish("PrefixComponent", "raw", raw);
}

namespace {
// ComponentList and TextList wrap the same iterator to choose how Debug prints its items: as
// components, or as their plain text. Debug for Components and Iter nests one of them inside the
// outer name.
struct ComponentList {
  path::Components c;
};
struct TextList {
  path::Components c;
};
}  // namespace

template <>
struct Debug<ComponentList> {
  static Result fmt(const ComponentList& l, Formatter& f) {
    DebugList d = f.debug_list();
    // next consumes the iterator and l is const, so the loop runs on a copy.
    path::Components c = l.c;
    for (Option<path::Component> x = c.next(); x.is_some(); x = c.next()) d.entry(x.unwrap_unchecked());
    return d.finish();
  }
};
template <>
struct Debug<TextList> {
  static Result fmt(const TextList& l, Formatter& f) {
    DebugList d = f.debug_list();
    path::Components c = l.c;
    for (Option<path::Component> x = c.next(); x.is_some(); x = c.next()) d.entry(x.unwrap_unchecked().as_os_str());
    return d.finish();
  }
};

Result Debug<path::Components>::fmt(const path::Components& c, Formatter& f) {
  ComponentList l{c};
  return f.debug_tuple_field1_finish("Components", l);
}

Result Debug<path::Iter>::fmt(const path::Iter& i, Formatter& f) {
  TextList l{i.components()};
  return f.debug_tuple_field1_finish("Iter", l);
}

Result Debug<path::StripPrefixError>::fmt(const path::StripPrefixError&, Formatter& f) {
  detail::Unit u;
  return f.debug_tuple_field1_finish("StripPrefixError", u);
}

}  // namespace ktl::fmt
