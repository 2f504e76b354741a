// The process's arguments and environment, its working, home and temporary
// directories, its executable, and PATH-style lists.
//
//   for (ktl::String a : ktl::env::args()) ktl::println("{}", a);   // argv[0] first
//   ktl::Result<ktl::String, ktl::env::VarError> home = ktl::env::var("HOME");
//   ktl::env::set_var("MODE", "fast");                // panics if the C library refuses
//   for (auto&& [k, v] : ktl::env::vars_os()) ...
//   for (ktl::path::PathBuf dir : ktl::env::split_paths(path_value)) ...
//   auto joined = ktl::env::join_paths(parts);        // JoinPathsError on a ':' inside
#pragma once
#include <type_traits>
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/panicking/location.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/ffi/as_os_str.hpp"
#include "ktl/system/ffi/os_str.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/path.hpp"

namespace ktl::env {

namespace detail {
// A double-ended cursor over an owned list: items are moved out from the
// front or the back, the rest are freed with the list.
template <class T>
class OwnedList {
 public:
  explicit OwnedList(Vec<T>&& items) : items_(std::move(items)), front_(0), back_(items_.len()) {}
  usize len() const { return back_ - front_; }
  Option<T> next() {
    if (front_ == back_) return None;
    return std::move(items_[front_++]);
  }
  Option<T> next_back() {
    if (front_ == back_) return None;
    return std::move(items_[--back_]);
  }
  Slice<const T> remaining() const { return Slice<const T>(items_.as_ptr() + front_, len()); }

 private:
  Vec<T> items_;
  usize front_;
  usize back_;
};

// Range-for over anything with `Option<T> next()`. The location of the loop
// (begin's default argument, which a range-for evaluates at the `for`) goes
// to every step whose next() takes one, so a panicking step reports the loop.
template <class It, class T>
class NextIter {
 public:
  explicit NextIter(It* it, Location loc = Location::caller()) : it_(it), loc_(loc) { advance(); }
  NextIter() : it_(nullptr), loc_(Location::caller()) {}
  // The item is moved out: loop by value or with auto&&.
  T&& operator*() { return std::move(cur_.unwrap_unchecked()); }
  NextIter& operator++() {
    advance();
    return *this;
  }
  friend bool operator==(const NextIter& a, const NextIter& b) { return a.cur_.is_none() && b.cur_.is_none(); }

 private:
  void advance() {
    if (it_ == nullptr) cur_ = Option<T>(None);
    else if constexpr (requires { it_->next(loc_); }) cur_ = it_->next(loc_);
    else cur_ = it_->next();
  }
  It* it_;
  Location loc_;
  Option<T> cur_;
};
}  // namespace detail

// A variable and its value, as OS strings (vars_os) and as text (vars).
using EnvPair = std::pair<ffi::OsString, ffi::OsString>;
using EnvTextPair = std::pair<String, String>;

// The arguments as OS strings, argv[0] first.
class KTL_API ArgsOs {
 public:
  // Takes ownership of the captured arguments.
  explicit ArgsOs(Vec<ffi::OsString>&& items) : inner_(std::move(items)) {}
  // Moves out the next argument from the front or the back, none when all
  // were taken.
  Option<ffi::OsString> next() { return inner_.next(); }
  Option<ffi::OsString> next_back() { return inner_.next_back(); }
  // The arguments not yet taken, and a view of them.
  usize len() const { return inner_.len(); }
  Slice<const ffi::OsString> remaining() const { return inner_.remaining(); }
  // Range-for moves the arguments out from the front; end is the exhausted
  // state.
  detail::NextIter<ArgsOs, ffi::OsString> begin() { return detail::NextIter<ArgsOs, ffi::OsString>(this); }
  detail::NextIter<ArgsOs, ffi::OsString> end() { return {}; }

 private:
  detail::OwnedList<ffi::OsString> inner_;
};

// The arguments as text: taking an item that is not UTF-8 panics with the
// unwrap message holding the OS string.
class KTL_API Args {
 public:
  // Takes the OS-string arguments.
  explicit Args(ArgsOs&& inner) : inner_(std::move(inner)) {}
  // The next argument from the front or the back as text, none when all were
  // taken; panics (unwrap message with the OS string) when it is not UTF-8.
  Option<String> next(Location loc = Location::caller());
  Option<String> next_back(Location loc = Location::caller());
  // The arguments not yet taken, and a view of them as OS strings.
  usize len() const { return inner_.len(); }
  Slice<const ffi::OsString> remaining() const { return inner_.remaining(); }
  // A range-for reports a panicking step at the loop.
  detail::NextIter<Args, String> begin(Location loc = Location::caller()) {
    return detail::NextIter<Args, String>(this, loc);
  }
  // The exhausted state.
  detail::NextIter<Args, String> end() { return {}; }

 private:
  ArgsOs inner_;
};

// Copies of the arguments captured at load time (empty when none were).
KTL_API ArgsOs args_os();
KTL_API Args args();

// The error of `var`.
class KTL_API VarError {
 public:
  // The two errors: the variable is unset, or its value (kept) is not UTF-8.
  static VarError not_present() { return VarError(); }
  static VarError not_unicode(ffi::OsString&& value) { return VarError(std::move(value)); }
  // Whether this is the NotPresent form.
  bool is_not_present() const { return value_.is_none(); }
  // The value of a NotUnicode error.
  const Option<ffi::OsString>& not_unicode_value() const { return value_; }
  friend bool operator==(const VarError& a, const VarError& b) { return a.value_ == b.value_; }

 private:
  VarError() = default;
  explicit VarError(ffi::OsString&& v) : value_(std::move(v)) {}
  Option<ffi::OsString> value_;
};

// The variable's value; none when unset or when the key holds a NUL byte.
KTL_API Option<ffi::OsString> var_os(ffi::OsStr key);
template <class K>
  requires(!std::is_same_v<std::remove_cvref_t<K>, ffi::OsStr>)
Option<ffi::OsString> var_os(K&& key) {
  return var_os(ffi::as_os_str(key));
}
// The value as text: NotPresent when unset, NotUnicode when not UTF-8.
KTL_API Result<String, VarError> var(ffi::OsStr key);
template <class K>
  requires(!std::is_same_v<std::remove_cvref_t<K>, ffi::OsStr>)
Result<String, VarError> var(K&& key) {
  return var(ffi::as_os_str(key));
}

// Snapshots of the environment in `environ` order.
class KTL_API VarsOs {
 public:
  // Takes ownership of the captured pairs.
  explicit VarsOs(Vec<EnvPair>&& items) : inner_(std::move(items)) {}
  // Moves out the next pair from the front or the back, none when all were
  // taken.
  Option<EnvPair> next() { return inner_.next(); }
  Option<EnvPair> next_back() { return inner_.next_back(); }
  // The pairs not yet taken, and a view of them.
  usize len() const { return inner_.len(); }
  Slice<const EnvPair> remaining() const { return inner_.remaining(); }
  // Range-for moves the pairs out from the front; end is the exhausted state.
  detail::NextIter<VarsOs, EnvPair> begin() { return detail::NextIter<VarsOs, EnvPair>(this); }
  detail::NextIter<VarsOs, EnvPair> end() { return {}; }

 private:
  detail::OwnedList<EnvPair> inner_;
};
// Taking an entry whose key or value is not UTF-8 panics (unwrap message).
class KTL_API Vars {
 public:
  // Takes the OS-string pairs.
  explicit Vars(VarsOs&& inner) : inner_(std::move(inner)) {}
  // The next pair from the front or the back as text, none when all were
  // taken; panics (unwrap message) when the key or value is not UTF-8.
  Option<EnvTextPair> next(Location loc = Location::caller());
  Option<EnvTextPair> next_back(Location loc = Location::caller());
  // The pairs not yet taken, and a view of them as OS strings.
  usize len() const { return inner_.len(); }
  Slice<const EnvPair> remaining() const { return inner_.remaining(); }
  // A range-for reports a panicking step at the loop.
  detail::NextIter<Vars, EnvTextPair> begin(Location loc = Location::caller()) {
    return detail::NextIter<Vars, EnvTextPair>(this, loc);
  }
  // The exhausted state.
  detail::NextIter<Vars, EnvTextPair> end() { return {}; }

 private:
  VarsOs inner_;
};
// A snapshot of the environment; vars() panics on a name or value that is not UTF-8.
KTL_API VarsOs vars_os();
KTL_API Vars vars();

// Sets `key` to `value` for this process (and children spawned later).
// Panics with "failed to set environment variable `K` to `V`: E" when the
// strings hold a NUL or the C library refuses (empty key, '=' in the key).
KTL_API void set_var(ffi::OsStr key, ffi::OsStr value, Location loc = Location::caller());
template <class K, class V>
  requires(!std::is_same_v<std::remove_cvref_t<K>, ffi::OsStr> || !std::is_same_v<std::remove_cvref_t<V>, ffi::OsStr>)
void set_var(K&& key, V&& value, Location loc = Location::caller()) {
  set_var(ffi::as_os_str(key), ffi::as_os_str(value), loc);
}
// Removes `key`. Panics with "failed to remove environment variable `K`: E".
KTL_API void remove_var(ffi::OsStr key, Location loc = Location::caller());
template <class K>
  requires(!std::is_same_v<std::remove_cvref_t<K>, ffi::OsStr>)
void remove_var(K&& key, Location loc = Location::caller()) {
  remove_var(ffi::as_os_str(key), loc);
}

// The working directory (any length).
KTL_API io::Result<path::PathBuf> current_dir();
// chdir; the OS error on failure.
KTL_API io::Result<void> set_current_dir(const path::Path& dir);
// HOME when set and non-empty, else the user database's home for getuid().
KTL_API Option<path::PathBuf> home_dir();
// TMPDIR when set (even empty), else "/tmp".
KTL_API path::PathBuf temp_dir();
// The running executable (the target of /proc/self/exe).
KTL_API io::Result<path::PathBuf> current_exe();

// The segments of a ':'-separated list: every ':' ends a segment, so empty
// segments (and the empty list) yield empty paths.
class KTL_API SplitPaths {
 public:
  // Borrows `value`, which must outlive the iterator.
  explicit SplitPaths(ffi::OsStr value) : rest_(value.as_bytes()), finished_(false) {}
  // The next segment as an owned path (empty for an empty segment), none after
  // the last one.
  Option<path::PathBuf> next();
  // Range-for over the segments; end is the exhausted state.
  detail::NextIter<SplitPaths, path::PathBuf> begin() { return detail::NextIter<SplitPaths, path::PathBuf>(this); }
  detail::NextIter<SplitPaths, path::PathBuf> end() { return {}; }

 private:
  Slice<const u8> rest_;
  bool finished_;
};
// The entries of a PATH-style value, split at ':' (an empty entry is an empty path).
template <class S>
SplitPaths split_paths(S&& value) {
  return SplitPaths(ffi::as_os_str(value));
}

// The error of join_paths: a segment contained ':'.
struct JoinPathsError {
  friend bool operator==(JoinPathsError, JoinPathsError) { return true; }
};
namespace detail {
KTL_API Result<void, JoinPathsError> join_one(ffi::OsString& out, ffi::OsStr segment, bool first);
}  // namespace detail
// The segments joined with ':'; JoinPathsError when one holds ':'.
template <class Seq>
Result<ffi::OsString, JoinPathsError> join_paths(const Seq& segments) {
  ffi::OsString out;
  bool first = true;
  for (const auto& s : segments) {
    KTL_TRY(detail::join_one(out, ffi::as_os_str(s), first));
    first = false;
  }
  return Ok(std::move(out));
}

// Fixed facts about this platform.
namespace consts {
// The target's names: architecture, OS, family, and the affixes of libraries and executables.
inline constexpr str ARCH = "x86_64";
inline constexpr str OS = "linux";
inline constexpr str FAMILY = "unix";
inline constexpr str DLL_PREFIX = "lib";
inline constexpr str DLL_SUFFIX = ".so";
inline constexpr str DLL_EXTENSION = "so";
inline constexpr str EXE_SUFFIX = "";
inline constexpr str EXE_EXTENSION = "";
}  // namespace consts

}  // namespace ktl::env

namespace ktl::fmt {
// Args { inner: ["a", ...] } and the like, over the items not yet taken.
template <>
struct KTL_API Debug<env::ArgsOs> {
  static Result fmt(const env::ArgsOs& a, Formatter& f);
};
template <>
struct KTL_API Debug<env::Args> {
  static Result fmt(const env::Args& a, Formatter& f);
};
template <>
struct KTL_API Debug<env::VarsOs> {
  static Result fmt(const env::VarsOs& v, Formatter& f);
};
template <>
struct KTL_API Debug<env::Vars> {
  static Result fmt(const env::Vars& v, Formatter& f);
};
template <>
struct KTL_API Display<env::VarError> {
  static Result fmt(const env::VarError& e, Formatter& f);
};
template <>
struct KTL_API Debug<env::VarError> {
  static Result fmt(const env::VarError& e, Formatter& f);
};
template <>
struct KTL_API Debug<env::SplitPaths> {
  static Result fmt(const env::SplitPaths& s, Formatter& f);
};
template <>
struct KTL_API Display<env::JoinPathsError> {
  static Result fmt(const env::JoinPathsError& e, Formatter& f);
};
template <>
struct KTL_API Debug<env::JoinPathsError> {
  static Result fmt(const env::JoinPathsError& e, Formatter& f);
};
}  // namespace ktl::fmt
