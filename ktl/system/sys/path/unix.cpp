/*
 * Makes a path absolute by appending its components to a starting point: nothing or "//" for a
 * path that is already absolute, the current directory otherwise.
 */
#include "ktl/system/sys/path/unix.hpp"

#include "ktl/system/sys/env/unix.hpp"

namespace ktl::sys::path::unix {

namespace {
inline constexpr io::SimpleMessage EMPTY_ABSOLUTE{io::ErrorKind::InvalidInput,
                                                  "cannot make an empty path absolute"};
}  // namespace

io::Result<ktl::PathBuf> current_dir() {
  ffi::OsString cwd = KTL_TRY(env::unix::getcwd());
  return ktl::PathBuf(std::move(cwd));
}

io::Result<ktl::PathBuf> absolute(ktl::Path path) {
  if (path.is_empty()) return Err(io::Error(io::ConstError(EMPTY_ABSOLUTE)));
  ktl::Path rest = path.strip_prefix(".").unwrap_or(path);
  ktl::path::Components comps = rest.components();
  ktl::PathBuf out;
  Slice<const u8> b = path.as_bytes();
  if (path.is_absolute()) {
    // Exactly two leading slashes are kept: "//a" starts from "//", but "/a" and "///a" do not.
    // The root component is then skipped because "//" already stands for it.
    if (b.len() >= 2 && b.as_ptr()[1] == '/' && (b.len() == 2 || b.as_ptr()[2] != '/')) {
      out = ktl::PathBuf::from("//");
      (void)comps.next();
    }
  } else {
    out = KTL_TRY(current_dir());
  }
  for (Option<ktl::path::Component> c = comps.next(); c.is_some(); c = comps.next())
    out.push(c.unwrap_unchecked());
  // Components carry no trailing slash, so pushing an empty path restores it.
  if (b.as_ptr()[b.len() - 1] == '/') out.push(ktl::Path(""));
  return out;
}

}  // namespace ktl::sys::path::unix
