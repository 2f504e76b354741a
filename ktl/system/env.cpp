/*
 * Backs the process environment API: argument and variable iterators, single-variable access,
 * directory queries and ':'-separated path lists, plus the text forms of these types. System calls
 * go through the `sys` layer, and this code turns the results into owned strings, paths, errors or
 * panics. The argument and variable lists are taken once as OS strings, and `Args` and `Vars` wrap
 * those lists and convert an item to text only when it is taken. The formatters at the end print
 * what an iterator still holds, through small borrowed views that pick the element format.
 */
#include "ktl/system/env.hpp"

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/slice/memchr.hpp"
#include "ktl/system/sys/args/unix.hpp"
#include "ktl/system/sys/env/unix.hpp"

namespace ktl::env {

namespace {

namespace senv = sys::env::unix;

// `loc` is handed on to `unwrap`, so a failed conversion is reported against the code that took
// the item, not this helper.
String into_text(ffi::OsString&& s, Location loc) { return std::move(s).into_string().unwrap(loc); }

// The key is converted before the value, so when both are not UTF-8 the panic is about the key.
EnvTextPair into_text_pair(EnvPair&& p, Location loc) {
  String k = into_text(std::move(p.first), loc);
  String v = into_text(std::move(p.second), loc);
  return {std::move(k), std::move(v)};
}

path::PathBuf to_path(ffi::OsString&& s) { return path::PathBuf(std::move(s)); }

}  // namespace

// The item has already left the inner list when it is converted, and an exhausted list gives none
// without any conversion.
Option<String> Args::next(Location loc) {
  return inner_.next().map([&](ffi::OsString&& s) { return into_text(std::move(s), loc); });
}
Option<String> Args::next_back(Location loc) {
  return inner_.next_back().map([&](ffi::OsString&& s) { return into_text(std::move(s), loc); });
}

ArgsOs args_os() { return ArgsOs(sys::args::unix::args()); }
Args args() { return Args(args_os()); }

Option<ffi::OsString> var_os(ffi::OsStr key) { return senv::getenv(key); }

// Reads through `var_os`, so whatever that reports as none becomes NotPresent. A failed
// `into_string` gives the OS string back, which lets the NotUnicode error carry the original
// value.
Result<String, VarError> var(ffi::OsStr key) {
  Option<ffi::OsString> v = var_os(key);
  if (v.is_none()) return Err(VarError::not_present());
  Result<String, ffi::OsString> s = std::move(v).unwrap_unchecked().into_string();
  if (s.is_err()) return Err(VarError::not_unicode(std::move(s).unwrap_err_unchecked()));
  return Ok(std::move(s).unwrap_unchecked());
}

Option<EnvTextPair> Vars::next(Location loc) {
  return inner_.next().map([&](EnvPair&& p) { return into_text_pair(std::move(p), loc); });
}
Option<EnvTextPair> Vars::next_back(Location loc) {
  return inner_.next_back().map([&](EnvPair&& p) { return into_text_pair(std::move(p), loc); });
}

// Room for every entry is reserved first, then keys and values are moved, not copied, into the
// pairs.
VarsOs vars_os() {
  Vec<senv::EnvEntry> entries = senv::env();
  Vec<EnvPair> pairs = Vec<EnvPair>::with_capacity(entries.len());
  for (senv::EnvEntry& e : entries) pairs.push(EnvPair(std::move(e.key), std::move(e.value)));
  return VarsOs(std::move(pairs));
}
Vars vars() { return Vars(vars_os()); }

void set_var(ffi::OsStr key, ffi::OsStr value, Location loc) {
  io::Result<void> r = senv::setenv(key, value);
  if (r.is_err())
    ktl::panic_at(loc, "failed to set environment variable `{:?}` to `{:?}`: {}", key, value, r.err_ref());
}

void remove_var(ffi::OsStr key, Location loc) {
  io::Result<void> r = senv::unsetenv(key);
  if (r.is_err())
    ktl::panic_at(loc, "failed to remove environment variable `{:?}`: {}", key, r.err_ref());
}

// `map` converts only a success; an error passes through unchanged.
io::Result<path::PathBuf> current_dir() { return senv::getcwd().map(to_path); }
io::Result<void> set_current_dir(const path::Path& dir) { return senv::chdir(dir.as_os_str()); }
Option<path::PathBuf> home_dir() { return senv::home_dir().map(to_path); }
path::PathBuf temp_dir() { return to_path(senv::temp_dir()); }
io::Result<path::PathBuf> current_exe() { return senv::current_exe().map(to_path); }

// `rest_` is a view into the caller's list, which must stay alive while iterating, though each
// returned path owns its bytes. "a::b" gives "a", "" and "b".
Option<path::PathBuf> SplitPaths::next() {
  // An empty `rest_` can't mark the end, because it still stands for one last empty segment; hence
  // the separate flag.
  if (finished_) return None;
  Option<usize> colon = slice::memchr(':', rest_);
  Slice<const u8> seg = rest_;
  if (colon.is_some()) {
    usize i = colon.unwrap_unchecked();
    seg = Slice<const u8>(rest_.as_ptr(), i);
    // Skips the ':' itself. For "a:", `i` is 1 and the new length is 2 - 1 - 1 = 0, so the next
    // call yields the trailing empty path.
    rest_ = Slice<const u8>(rest_.as_ptr() + i + 1, rest_.len() - i - 1);
  } else {
    finished_ = true;
  }
  return path::PathBuf(ffi::OsString::from(ffi::OsStr::from_bytes(seg)));
}

namespace detail {
// The check comes before any push, so a rejected segment leaves `out` as it was.
Result<void, JoinPathsError> join_one(ffi::OsString& out, ffi::OsStr segment, bool first) {
  if (slice::memchr(':', segment.as_bytes()).is_some()) return Err(JoinPathsError{});
  // Decided by `first`, not by `out` being empty: joining "" and "a" must give ":a", and an
  // emptiness test would drop that ':'.
  if (!first) out.push(ffi::OsStr(str(":")));
  out.push(segment);
  return Ok();
}
}  // namespace detail

}  // namespace ktl::env

namespace ktl::env::detail {
// The remaining items of an iterator, for the debug forms.
struct OsListRef {
  Slice<const ffi::OsString> items;
};
struct PairListRef {
  Slice<const EnvPair> items;
  bool as_text;  // Vars: each key and value converted to text first
};
// Borrows both halves of a pair, which must outlive the formatting call.
struct OsPairRef {
  const ffi::OsString* key;
  const ffi::OsString* value;
};
struct TextPairRef {
  str key;
  str value;
};
}  // namespace ktl::env::detail

namespace ktl::fmt {

template <>
struct Debug<env::detail::OsListRef> {
  static Result fmt(const env::detail::OsListRef& l, Formatter& f) {
    return f.debug_list().entries(l.items).finish();
  }
};
template <>
struct Debug<env::detail::OsPairRef> {
  static Result fmt(const env::detail::OsPairRef& p, Formatter& f) {
    return f.debug_tuple_field2_finish("", *p.key, *p.value);
  }
};
template <>
struct Debug<env::detail::TextPairRef> {
  static Result fmt(const env::detail::TextPairRef& p, Formatter& f) {
    return f.debug_tuple_field2_finish("", p.key, p.value);
  }
};
template <>
struct Debug<env::detail::PairListRef> {
  static Result fmt(const env::detail::PairListRef& l, Formatter& f) {
    DebugList list = f.debug_list();
    for (const env::EnvPair& p : l.items) {
      // The text form unwraps each conversion, so printing a `Vars` that still holds a non-UTF-8
      // entry panics, while the OS form prints the strings as they are.
      if (l.as_text)
        list.entry(env::detail::TextPairRef{p.first.as_os_str().try_to_str().unwrap(),
                                            p.second.as_os_str().try_to_str().unwrap()});
      else
        list.entry(env::detail::OsPairRef{&p.first, &p.second});
    }
    return list.finish();
  }
};

Result Debug<env::ArgsOs>::fmt(const env::ArgsOs& a, Formatter& f) {
  return f.debug_struct_field1_finish("ArgsOs", "inner", env::detail::OsListRef{a.remaining()});
}
// Unlike `Vars`, the arguments are printed as OS strings without conversion, so one that is not
// UTF-8 does not panic here.
Result Debug<env::Args>::fmt(const env::Args& a, Formatter& f) {
  return f.debug_struct_field1_finish("Args", "inner", env::detail::OsListRef{a.remaining()});
}
Result Debug<env::VarsOs>::fmt(const env::VarsOs& v, Formatter& f) {
  return f.debug_struct_field1_finish("VarsOs", "inner", env::detail::PairListRef{v.remaining(), false});
}
Result Debug<env::Vars>::fmt(const env::Vars& v, Formatter& f) {
  return f.debug_struct_field1_finish("Vars", "inner", env::detail::PairListRef{v.remaining(), true});
}
Result Display<env::VarError>::fmt(const env::VarError& e, Formatter& f) {
  if (e.is_not_present()) return f.write_str("environment variable not found");
  // The unchecked unwrap holds because `is_not_present` is true exactly when the value is none,
  // and that case has returned above.
  return ktl::write(f, "environment variable was not valid unicode: {:?}", e.not_unicode_value().unwrap_unchecked());
}
Result Debug<env::VarError>::fmt(const env::VarError& e, Formatter& f) {
  if (e.is_not_present()) return f.write_str("NotPresent");
  return f.debug_tuple_field1_finish("NotUnicode", e.not_unicode_value().unwrap_unchecked());
}
// Prints the type name and a mark that fields are left out, without consuming or showing the
// segments.
Result Debug<env::SplitPaths>::fmt(const env::SplitPaths&, Formatter& f) {
  return f.debug_struct("SplitPaths").finish_non_exhaustive();
}
Result Display<env::JoinPathsError>::fmt(const env::JoinPathsError&, Formatter& f) {
  return f.write_str("path segment contains separator `:`");
}
Result Debug<env::JoinPathsError>::fmt(const env::JoinPathsError&, Formatter& f) {
  return f.write_str("JoinPathsError");
}

}  // namespace ktl::fmt

