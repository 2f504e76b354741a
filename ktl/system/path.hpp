// Path (borrowed) and PathBuf (owned): file-system paths as byte strings
// with `/` as the only separator. Everything here is lexical; only
// absolute() (the current directory) and the is_file/is_dir/is_symlink/
// exists queries look at the file system.
//
//   ktl::PathBuf p = ktl::Path("/etc").join("ssl/certs");   // /etc/ssl/certs
//   p.set_extension(ktl::ffi::OsStr("d"));                  // /etc/ssl/certs.d
//   p.parent();                                             // Some(/etc/ssl)
//   for (ktl::path::Component c : p.components()) ...      // RootDir, etc, ssl, certs.d
//   ktl::println("{}", p.display());                        // lossy text
//   ktl::Path("/a//b/") == ktl::Path("/a/./b");              // true: compared by components
#pragma once
#include <compare>
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/hash/hasher.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/panicking/location.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/heap/box.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/system/ffi/os_str.hpp"
#include "ktl/system/io/error.hpp"

namespace ktl::path {
class Path;
}  // namespace ktl::path
namespace ktl {
template <>
class Box<path::Path>;
}  // namespace ktl

namespace ktl::path {

class Path;
class PathBuf;
class Components;

// The position of a Components iterator at either end.
enum class State : u8 { Prefix = 0, StartDir = 1, Body = 2, Done = 3 };

// A drive prefix. Linux paths never have one; the type exists so that
// Component has its full shape.
class KTL_API PrefixComponent {
 public:
  // Borrows the prefix's bytes; as_os_str gives them back.
  explicit PrefixComponent(ffi::OsStr raw) : raw_(raw) {}
  // The prefix's bytes.
  ffi::OsStr as_os_str() const { return raw_; }
  friend bool operator==(const PrefixComponent& a, const PrefixComponent& b) { return a.raw_ == b.raw_; }
  friend std::strong_ordering operator<=>(const PrefixComponent& a, const PrefixComponent& b) {
    return a.raw_ <=> b.raw_;
  }

 private:
  ffi::OsStr raw_;
};

// One piece of a path. The enumeration order is also the ordering of
// components.
class KTL_API Component {
 public:
  // What a component is: a drive prefix (never on Linux), the root "/",
  // ".", ".." or a name.
  enum class Kind : u8 { Prefix, RootDir, CurDir, ParentDir, Normal };

  // The four kinds of component; `normal` and `prefix` borrow their text.
  static Component root_dir() { return Component(Kind::RootDir, ffi::OsStr("/")); }
  static Component cur_dir() { return Component(Kind::CurDir, ffi::OsStr(".")); }
  static Component parent_dir() { return Component(Kind::ParentDir, ffi::OsStr("..")); }
  static Component normal(ffi::OsStr name) { return Component(Kind::Normal, name); }
  static Component prefix(PrefixComponent p) { return Component(Kind::Prefix, p.as_os_str()); }

  // What this component is; is_normal tests for Kind::Normal.
  Kind kind() const { return kind_; }
  bool is_normal() const { return kind_ == Kind::Normal; }
  // "/", ".", "..", the bytes of a Normal component, or the prefix text.
  ffi::OsStr as_os_str() const { return text_; }
  Path as_path() const;

  friend bool operator==(const Component& a, const Component& b) {
    return a.kind_ == b.kind_ && (a.kind_ != Kind::Normal && a.kind_ != Kind::Prefix ? true : a.text_ == b.text_);
  }
  friend std::strong_ordering operator<=>(const Component& a, const Component& b) {
    if (a.kind_ != b.kind_) return a.kind_ <=> b.kind_;
    if (a.kind_ != Kind::Normal && a.kind_ != Kind::Prefix) return std::strong_ordering::equal;
    return a.text_ <=> b.text_;
  }

 private:
  Component(Kind k, ffi::OsStr t) : kind_(k), text_(t) {}
  Kind kind_;
  ffi::OsStr text_;
};

// The components of a path, from either end; front and back never yield
// the same component twice. Never allocates.
class KTL_API Components {
 public:
  // A walk over `path`, which must outlive it.
  explicit Components(ffi::OsStr path);

  // The next component from the front or the back, none when the two ends
  // meet. Repeated and trailing `/` and inner `.` yield nothing; only a leading
  // `.` of a relative path is a CurDir.
  Option<Component> next();
  Option<Component> next_back();
  // The part not yet yielded, without empty and "." pieces at its ends.
  Path as_path() const;

  // Input iteration over the remaining components from the front.
  class iterator {
   public:
    // The iterator concept's types: each component, and a signed distance.
    using value_type = Component;
    using difference_type = isize;
    iterator() = default;
    // Takes the first component of `c`, which must outlive the iterator.
    explicit iterator(Components* c) : c_(c) { advance(); }
    // The current component; only valid before the end.
    Component operator*() const { return cur_.unwrap_unchecked(); }
    // Takes the next component.
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    // Equal when both are at the end or both are not.
    bool operator==(const iterator& o) const { return done() == o.done(); }

   private:
    bool done() const { return c_ == nullptr || cur_.is_none(); }
    void advance() { cur_ = c_->next(); }
    Components* c_ = nullptr;
    Option<Component> cur_;
  };
  // Walking takes components from the front; end is the exhausted state.
  iterator begin() { return iterator(this); }
  iterator end() { return iterator(); }

  // Component-wise equality (a byte comparison when both are fresh and
  // alike) and ordering (skipping the common leading bytes).
  friend KTL_API bool operator==(const Components& a, const Components& b);
  friend KTL_API std::strong_ordering operator<=>(const Components& a, const Components& b);

  // Internal state, for the algorithms in path.cpp.
  const u8* ptr_;
  usize len_;
  bool has_physical_root_;
  State front_;
  State back_;

  // Helpers of the walk: whether the two ends met; whether the remaining
  // bytes start with a CurDir (a relative path of "." or starting "./"); the
  // number of bytes before the body (root and CurDir) while the front has not
  // entered it. parse_single_component is declared only: nothing defines it.
  bool finished() const { return front_ == State::Done || back_ == State::Done || front_ > back_; }
  bool include_cur_dir() const;
  usize len_before_body() const;
  Option<Component> parse_single_component(usize start, usize len) const;
  // Trims pieces that yield nothing from the front (returns false when the
  // next piece yields something).
  void trim_left();
  void trim_right();
};

// Iter: the components' text forms.
class KTL_API Iter {
 public:
  // Walks the components `c` yields (borrowing its path).
  explicit Iter(Components c) : inner_(c) {}
  // The next component's text ("/", ".", ".." or the name) from the front or
  // the back, none when the ends meet.
  Option<ffi::OsStr> next() { return inner_.next().map([](Component c) { return c.as_os_str(); }); }
  Option<ffi::OsStr> next_back() { return inner_.next_back().map([](Component c) { return c.as_os_str(); }); }
  // The part not yet yielded, as Components::as_path.
  Path as_path() const;
  // The underlying walk, in its current state.
  const Components& components() const { return inner_; }

 private:
  Components inner_;
};

// Why strip_prefix failed: the base was not a prefix.
struct KTL_API StripPrefixError {
  friend bool operator==(const StripPrefixError&, const StripPrefixError&) = default;
};
// Why normalize_lexically failed: a ".." above the start.
struct KTL_API NormalizeError {
  friend bool operator==(const NormalizeError&, const NormalizeError&) = default;
};

class Ancestors;
class PathDisplay;
class PathBufDisplay;

// A borrowed path: a view of bytes the caller keeps alive.
class KTL_API Path {
 public:
  constexpr Path() = default;
  // Views the bytes of an OsStr, an OsString or a str; the source must outlive
  // the Path.
  Path(ffi::OsStr s) : s_(s) {}
  Path(const ffi::OsString& s KTL_LIFETIME_BOUND) : s_(s.as_os_str()) {}
  Path(str s) : s_(ffi::OsStr(s)) {}
  // C++ character data (see ktl/foundation/str/c_chars.hpp): a string
  // literal, all its bytes but the terminator; a C string (char*, const
  // char*) up to its NUL; a character buffer (char[N], as snprintf fills)
  // up to its first NUL; the bytes of a std::string or std::string_view.
  template <usize N>
  Path(const char (&lit)[N]) : s_(ffi::OsStr::from_literal(lit)) {}
  template <usize N>
  Path(char (&buf KTL_LIFETIME_BOUND)[N]) : s_(ffi::OsStr(buf)) {}
  template <class P>
    requires ktl::detail::c_char_pointer<P>
  Path(P&& p) : s_(ffi::OsStr(p)) {}
  template <class S>
    requires ktl::detail::std_string_like<S>
  Path(const S& s KTL_LIFETIME_BOUND) : s_(ffi::OsStr(s)) {}
  // The bytes of a C++ string, as they are.
  template <class SV = ktl::detail::StdStringView>
  static Path from_sv(std::type_identity_t<SV> sv) {
    return Path(ffi::OsStr::from_sv<SV>(sv));
  }
  static Path from_bytes(Slice<const u8> b) { return Path(ffi::OsStr::from_bytes(b)); }

  // The path's bytes as they are, as an OsStr or a byte slice, and their
  // count (not characters).
  ffi::OsStr as_os_str() const { return s_; }
  Slice<const u8> as_bytes() const { return s_.as_bytes(); }
  usize len() const { return s_.len(); }
  // No bytes at all ("" is empty, "." is not).
  bool is_empty() const { return s_.is_empty(); }
  // The text when the bytes are valid UTF-8, none otherwise.
  Option<str> to_str() const { return s_.to_str(); }
  // The text, borrowed when the bytes are valid UTF-8, else an owned copy
  // with U+FFFD for each invalid sequence.
  CowStr to_string_lossy() const { return s_.to_string_lossy(); }
  // An owned copy.
  PathBuf to_path_buf() const;
  // A copy in an allocation of exactly its length.
  Box<ffi::OsStr> into_boxed_os_str() const { return Box<ffi::OsStr>::from(s_); }

  // The first byte is `/` (the same test on Linux).
  bool is_absolute() const { return has_root(); }
  bool has_root() const { return !s_.is_empty() && s_.as_bytes().as_ptr()[0] == '/'; }
  bool is_relative() const { return !is_absolute(); }

  // The components and their text forms; both borrow the path.
  Components components() const { return Components(s_); }
  Iter iter() const { return Iter(components()); }
  // The path without its final component; none for "/", "" and paths
  // ending in a root.
  Option<Path> parent() const;
  // This path, then each parent in turn.
  Ancestors ancestors() const;
  // The final component when it is a Normal one.
  Option<ffi::OsStr> file_name() const;
  // The name without its last extension (".profile" keeps its dot).
  Option<ffi::OsStr> file_stem() const;
  // The name up to its first dot after the first byte.
  Option<ffi::OsStr> file_prefix() const;
  // The bytes after the last dot of the name (not a leading one).
  Option<ffi::OsStr> extension() const;

  // Component-wise prefix and suffix tests: /a/b starts with /a/ but not
  // with /ab.
  bool starts_with(Path base) const;
  bool ends_with(Path child) const;
  ktl::Result<Path, StripPrefixError> strip_prefix(Path base) const;

  // A copy with `other` pushed (an absolute `other` replaces).
  PathBuf join(Path other) const;
  // A copy with the file name replaced, as set_file_name.
  PathBuf with_file_name(ffi::OsStr name) const;
  // Panics "extension cannot contain path separators: " ⟨ext⟩ on a `/`.
  PathBuf with_extension(ffi::OsStr ext, Location loc = Location::caller()) const;
  PathBuf with_added_extension(ffi::OsStr ext, Location loc = Location::caller()) const;
  // "." dropped, ".." popped; a ".." above the start is a NormalizeError.
  ktl::Result<PathBuf, NormalizeError> normalize_lexically() const;

  // A Display adapter that shows the bytes lossily (U+FFFD for invalid UTF-8);
  // it borrows the path.
  PathDisplay display() const;

  // These follow symbolic links (is_symlink does not); any error is false.
  bool is_file() const;
  bool is_dir() const;
  bool is_symlink() const;
  bool exists() const;
  // As fs::exists: NotFound is false, other errors are returned.
  io::Result<bool> try_exists() const;

  // Feeds the components to a hasher with write(Slice<const u8>) and
  // write_u8(u8), so that equal paths hash alike.
  template <class H>
  void hash(H& state) const {
    Components c = components();
    for (Option<Component> x = c.next(); x.is_some(); x = c.next()) {
      Component k = x.unwrap_unchecked();
      state.write_u8(static_cast<u8>(k.kind()));
      if (k.is_normal()) state.write(k.as_os_str().as_bytes());
      state.write_u8(0xFF);
    }
  }

  friend bool operator==(Path a, Path b) { return a.components() == b.components(); }
  friend std::strong_ordering operator<=>(Path a, Path b) { return a.components() <=> b.components(); }

 private:
  ffi::OsStr s_;
};

// A path, then its parent, and so on up to the root (or the first component).
class KTL_API Ancestors {
 public:
  // Starts with `p` itself; borrows its bytes.
  explicit Ancestors(Path p) : next_(p) {}
  // The current path, then its parent on the next call; none after the last.
  Option<Path> next() {
    Option<Path> cur = next_;
    if (cur.is_some()) next_ = cur.unwrap_unchecked().parent();
    return cur;
  }

 private:
  Option<Path> next_;
};

// The adapter of Path::display: the bytes shown lossily.
class KTL_API PathDisplay {
 public:
  // Borrows `p`; path gives it back.
  explicit PathDisplay(Path p) : p_(p) {}
  Path path() const { return p_; }

 private:
  Path p_;
};

inline Path Component::as_path() const { return Path(text_); }
inline Ancestors Path::ancestors() const { return Ancestors(*this); }
inline PathDisplay Path::display() const { return PathDisplay(*this); }

// An owned, growable path.
class KTL_API PathBuf {
 public:
  PathBuf() = default;
  // Takes the bytes of `s`, `p` (copied), a String, or a byte vector (consumed,
  // no copy, any bytes); with_capacity makes an empty path with room for `n`
  // bytes.
  explicit PathBuf(ffi::OsString&& s) : inner_(std::move(s)) {}
  static PathBuf from(Path p) { return PathBuf(ffi::OsString::from(p.as_os_str())); }
  static PathBuf from(String&& s) { return PathBuf(ffi::OsString::from(std::move(s))); }
  static PathBuf from_vec(Vec<u8>&& v) { return PathBuf(ffi::OsString::from_vec(std::move(v))); }
  static PathBuf with_capacity(usize n) { return PathBuf(ffi::OsString::with_capacity(n)); }
  PathBuf(PathBuf&&) noexcept = default;
  PathBuf& operator=(PathBuf&&) noexcept = default;
  PathBuf(const PathBuf&) = delete;
  PathBuf& operator=(const PathBuf&) = delete;
  // A deep copy.
  PathBuf clone() const { return PathBuf(inner_.clone()); }

  // Views the bytes; the view borrows this buffer and is invalidated by any
  // change to it. Deleted on a temporary, whose view would dangle.
  Path as_path() const& KTL_LIFETIME_BOUND { return Path(inner_.as_os_str()); }
  Path as_path(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Converts to a view, as as_path.
  operator Path() const KTL_LIFETIME_BOUND { return as_path(); }
  // The bytes as an OsStr view, borrowed as as_path.
  ffi::OsStr as_os_str() const& KTL_LIFETIME_BOUND { return inner_.as_os_str(); }
  ffi::OsStr as_os_str(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // The underlying owned string, borrowed.
  const ffi::OsString& as_os_string() const& KTL_LIFETIME_BOUND { return inner_; }
  const ffi::OsString& as_os_string(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Consumes the path and hands back its string, without a copy.
  ffi::OsString into_os_string() && { return std::move(inner_); }
  ffi::OsString into_os_string(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // Consumes the path: its bytes in an allocation of exactly their length.
  Box<ffi::OsStr> into_boxed_os_str() && { return std::move(inner_).into_boxed_os_str(); }
  // The buffer shrunk to its length, boxed.
  Box<Path> into_boxed_path() &&;
  Box<Path> into_boxed_path(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // Length in bytes; no bytes at all; the bytes allocated.
  usize len() const { return inner_.len(); }
  bool is_empty() const { return inner_.is_empty(); }
  usize capacity() const { return inner_.capacity(); }
  // Room for `n` more bytes (amortised, or exactly), and the buffer shrunk to
  // the length; reserve panics "capacity overflow" past isize::MAX bytes.
  void reserve(usize n) { inner_.reserve(n); }
  void reserve_exact(usize n) { inner_.reserve_exact(n); }
  void shrink_to_fit() { inner_.shrink_to_fit(); }
  // Removes all bytes and keeps the capacity.
  void clear() { inner_.clear(); }

  // An absolute `p` replaces the path; otherwise one `/` is added when the
  // path is non-empty and does not end in one, then `p`'s bytes.
  void push(Path p);
  void push(Component c) { push(Path(c.as_os_str())); }
  // Truncates to parent(); false (and no change) when there is none.
  bool pop();
  // Replaces the final Normal component (pop, then push `name`); with none,
  // only pushes `name`.
  void set_file_name(ffi::OsStr name);
  // Replaces the extension; false when there is no file stem. Panics
  // "extension cannot contain path separators: " ⟨ext⟩ on a `/`.
  bool set_extension(ffi::OsStr ext, Location loc = Location::caller());
  // Appends "." ext to the file name; false when there is no file name.
  bool add_extension(ffi::OsStr ext, Location loc = Location::caller());
  // Adds one `/` unless the path is empty or already ends in one.
  void push_trailing_sep();
  // Removes every trailing `/`, except from a path of only slashes, which
  // stays as it is.
  void pop_trailing_sep();
  // push_trailing_sep for true, pop_trailing_sep for false.
  void set_trailing_sep(bool on) {
    if (on) push_trailing_sep();
    else pop_trailing_sep();
  }

  // The Path queries, for convenience.
  Components components() const& KTL_LIFETIME_BOUND { return as_path().components(); }
  Components components(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  Option<Path> parent() const& KTL_LIFETIME_BOUND { return as_path().parent(); }
  Option<Path> parent(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  Option<ffi::OsStr> file_name() const& KTL_LIFETIME_BOUND { return as_path().file_name(); }
  Option<ffi::OsStr> file_name(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  Option<ffi::OsStr> file_stem() const& KTL_LIFETIME_BOUND { return as_path().file_stem(); }
  Option<ffi::OsStr> file_stem(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  Option<ffi::OsStr> extension() const& KTL_LIFETIME_BOUND { return as_path().extension(); }
  Option<ffi::OsStr> extension(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  PathBuf join(Path other) const { return as_path().join(other); }
  PathDisplay display() const& KTL_LIFETIME_BOUND { return as_path().display(); }
  // From a temporary (`entry.path().display()`) the adapter owns the path.
  PathBufDisplay display() &&;
  // The text when the bytes are valid UTF-8, none otherwise.
  Option<str> to_str() const& KTL_LIFETIME_BOUND { return as_path().to_str(); }
  Option<str> to_str(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;

  friend bool operator==(const PathBuf& a, const PathBuf& b) { return a.as_path() == b.as_path(); }
  friend bool operator==(const PathBuf& a, Path b) { return a.as_path() == b; }
  friend std::strong_ordering operator<=>(const PathBuf& a, const PathBuf& b) {
    return a.as_path() <=> b.as_path();
  }
  friend std::strong_ordering operator<=>(const PathBuf& a, Path b) { return a.as_path() <=> b; }
  // Hashes as the Path does, so that equal paths hash alike.
  template <class H>
  void hash(H& state) const {
    as_path().hash(state);
  }

 private:
  ffi::OsString inner_;
};

// The adapter of a temporary PathBuf's display(): it owns the path.
class KTL_API PathBufDisplay {
 public:
  // Takes ownership of `p`.
  explicit PathBufDisplay(PathBuf&& p) : p_(std::move(p)) {}
  // The owned path, borrowed.
  Path path() const& KTL_LIFETIME_BOUND { return p_.as_path(); }

 private:
  PathBuf p_;
};

inline PathBufDisplay PathBuf::display() && { return PathBufDisplay(std::move(*this)); }

// The path made absolute without touching links or "..": relative paths
// are joined to the current directory (its error passed on), exactly two
// leading slashes are kept, a trailing `/` is kept. The empty path fails
// with InvalidInput "cannot make an empty path absolute".
KTL_API io::Result<PathBuf> absolute(Path path);

// The separator.
inline constexpr char MAIN_SEPARATOR = '/';
inline constexpr str MAIN_SEPARATOR_STR = "/";
inline bool is_separator(char32_t c) { return c == '/'; }

}  // namespace ktl::path

namespace ktl {
using path::Path;
using path::PathBuf;
}  // namespace ktl

namespace ktl {
// Box<Path>: an owned path of exactly its length.
template <>
class KTL_API Box<path::Path> {
 public:
  Box() = default;
  // A copy in an allocation of exactly its length.
  static Box from(path::Path p) { return Box(Box<ffi::OsStr>::from(p.as_os_str())); }
  // Takes the bytes of a boxed OS string.
  explicit Box(Box<ffi::OsStr>&& b) : b_(std::move(b)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(Box&&) noexcept = default;
  // A deep copy.
  Box clone() const { return Box(b_.clone()); }
  path::Path operator*() const&& = delete;  // a view into a temporary Box would dangle
  // A view of the path; it borrows the Box.
  path::Path operator*() const& KTL_LIFETIME_BOUND { return path::Path(*b_); }
  // The same view as operator*.
  path::Path as_path() const& KTL_LIFETIME_BOUND { return **this; }
  path::Path as_path(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Length in bytes.
  usize len() const { return b_.len(); }
  // The bytes as a PathBuf, reusing the allocation.
  path::PathBuf into_path_buf() && { return path::PathBuf(std::move(b_).into_os_string()); }
  path::PathBuf into_path_buf(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // Consumes the box: the same bytes as a boxed OS string, without a copy.
  Box<ffi::OsStr> into_boxed_os_str() && { return std::move(b_); }

 private:
  Box<ffi::OsStr> b_;
};
}  // namespace ktl

namespace ktl::hash {
// By components, as equality compares: /a//b/ and /a/./b hash alike.
template <>
struct Hash<path::Path> {
  static void hash(const path::Path& p, Hasher& h) { p.hash(h); }
};
template <>
struct Hash<path::PathBuf> {
  static void hash(const path::PathBuf& p, Hasher& h) { p.hash(h); }
};
}  // namespace ktl::hash

namespace ktl::fmt {
template <>
struct KTL_API Debug<path::Path> {
  static Result fmt(const path::Path& p, Formatter& f) { return Debug<ffi::OsStr>::fmt(p.as_os_str(), f); }
};
template <>
struct KTL_API Debug<path::PathBuf> {
  static Result fmt(const path::PathBuf& p, Formatter& f) { return Debug<ffi::OsStr>::fmt(p.as_os_str(), f); }
};
template <>
struct KTL_API Display<path::PathDisplay> {
  static Result fmt(const path::PathDisplay& d, Formatter& f) {
    return Display<ffi::OsStrDisplay>::fmt(d.path().as_os_str().display(), f);
  }
};
template <>
struct KTL_API Display<path::PathBufDisplay> {
  static Result fmt(const path::PathBufDisplay& d, Formatter& f) {
    return Display<path::PathDisplay>::fmt(d.path().display(), f);
  }
};
template <>
struct KTL_API Debug<path::PathBufDisplay> {
  static Result fmt(const path::PathBufDisplay& d, Formatter& f) { return Debug<path::Path>::fmt(d.path(), f); }
};
template <>
struct KTL_API Debug<path::PathDisplay> {
  static Result fmt(const path::PathDisplay& d, Formatter& f) { return Debug<ffi::OsStr>::fmt(d.path().as_os_str(), f); }
};
// RootDir, CurDir, ParentDir, Prefix(..), Normal("name").
template <>
struct KTL_API Debug<path::Component> {
  static Result fmt(const path::Component& c, Formatter& f);
};
template <>
struct KTL_API Debug<path::PrefixComponent> {
  static Result fmt(const path::PrefixComponent& c, Formatter& f);
};
// Components([RootDir, Normal("a")]).
template <>
struct KTL_API Debug<path::Components> {
  static Result fmt(const path::Components& c, Formatter& f);
};
// Iter(["/", "a"]).
template <>
struct KTL_API Debug<path::Iter> {
  static Result fmt(const path::Iter& c, Formatter& f);
};
// StripPrefixError(()).
template <>
struct KTL_API Debug<path::StripPrefixError> {
  static Result fmt(const path::StripPrefixError&, Formatter& f);
};
template <>
struct KTL_API Display<path::StripPrefixError> {
  static Result fmt(const path::StripPrefixError&, Formatter& f) { return f.write_str("prefix not found"); }
};
template <>
struct KTL_API Debug<path::NormalizeError> {
  static Result fmt(const path::NormalizeError&, Formatter& f) { return f.write_str("NormalizeError"); }
};
template <>
struct KTL_API Display<path::NormalizeError> {
  static Result fmt(const path::NormalizeError&, Formatter& f) {
    return f.write_str("parent reference `..` points outside of base directory");
  }
};
}  // namespace ktl::fmt
