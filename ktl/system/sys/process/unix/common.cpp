#include "ktl/system/internal/process/unix/common.hpp"

#include <cstring>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/foundation/slice/memchr.hpp"
#include "ktl/system/sys/env/unix.hpp"
#include "ktl/system/path.hpp"
#include "ktl/system/internal/fs/unix/file.hpp"
#include "ktl/system/sys/pal/unix/pipe.hpp"

namespace ktl::sys::process::unix {

namespace {

// What a string holding a NUL is replaced by; the spawn then fails.
constexpr str NUL_PLACEHOLDER = "<string-with-nul>";

ffi::OsString copy(ffi::OsStr s) { return ffi::OsString::from(s); }

// "/dev/null" for reading (stdin) or writing, close-on-exec, mode 0o666.
io::Result<FileDesc> open_dev_null(bool readable) {
  fs::unix::OpenOptions opts;
  opts.set_read(readable);
  opts.set_write(!readable);
  opts.set_mode(0666);
  fs::unix::File f = KTL_TRY(fs::unix::File::open(ktl::Path("/dev/null"), opts));
  return Ok(std::move(f).into_fd());
}

io::Result<FileDesc> dup_cloexec(RawFd fd) {
  os::fd::OwnedFd o = KTL_TRY(os::fd::detail::dup_cloexec(fd));
  return Ok(FileDesc(std::move(o)));
}

}  // namespace

// ---- CStringArray ----

CStringArray CStringArray::with_capacity(usize n) {
  CStringArray a;
  // The extra slot is for the terminator, which is present from the start. From here on the last
  // element is null and len() is the vector's length minus one.
  a.ptrs_ = Vec<char*>::with_capacity(n + 1);
  a.ptrs_.push(nullptr);
  return a;
}

CStringArray& CStringArray::operator=(CStringArray&& o) noexcept {
  if (this != &o) {
    // The old strings are freed before the new object is built in the same storage. Without the
    // self-check, a self-assignment would free the very strings it is about to take over.
    this->~CStringArray();
    ::new (this) CStringArray(std::move(o));
  }
  return *this;
}

CStringArray::~CStringArray() {
  // Each pointer came from into_raw, so from_raw takes ownership back and the temporary CString
  // frees it. The null test skips the terminator.
  for (char* p : ptrs_)
    if (p != nullptr) ffi::CString dropped = ffi::CString::from_raw(p);
}

void CStringArray::push(ffi::CString&& item) {
  // With one entry, [a, null] becomes [a, b] here and [a, b, null] after the next line.
  ptrs_[ptrs_.len() - 1] = std::move(item).into_raw();
  ptrs_.push(nullptr);
}

void CStringArray::write(usize index, ffi::CString&& item, Location loc) {
  // An index equal to len() is refused too, because that slot holds the terminator and overwriting
  // it would leave the array without an end.
  if (index >= len()) panicking::panic_bounds_check(index, len(), loc);
  char* old = ptrs_[index];
  ptrs_[index] = std::move(item).into_raw();
  ffi::CString dropped = ffi::CString::from_raw(old);
}

ffi::CStr CStringArray::get(usize index, Location loc) const {
  if (index >= len()) panicking::panic_bounds_check(index, len(), loc);
  return ffi::CStr::from_ptr(ptrs_[index]);
}

// "/bin/ls" is Absolute, "./ls" and "bin/ls" are Relative, and "ls" is PathLookup. An empty name
// holds no slash and so also counts as PathLookup.
ProgramKind program_kind_of(Slice<const u8> program) {
  if (!program.is_empty() && program[0] == '/') return ProgramKind::Absolute;
  if (slice::memchr('/', program).is_some()) return ProgramKind::Relative;
  return ProgramKind::PathLookup;
}

// ---- CommandEnv ----

void CommandEnv::note_path(ffi::OsStr key) {
  // The flag is sticky: setting and then removing PATH leaves it true, and so does clear(). The
  // spawn code reads it to decide how the program may be searched for.
  if (!saw_path_ && key == str("PATH")) saw_path_ = true;
}

void CommandEnv::set(ffi::OsStr key, ffi::OsStr value) {
  note_path(key);
  vars_.insert(copy(key), Option<ffi::OsString>(copy(value)));
}

void CommandEnv::remove(ffi::OsStr key) {
  note_path(key);
  // After a clear there is no inherited value to hide, so dropping the pending entry is enough.
  // Otherwise a None entry has to stay behind as a marker that removes the parent's value in
  // capture(). A cleared environment therefore holds no None entries.
  if (clear_) {
    (void)vars_.remove(copy(key));
  } else {
    vars_.insert(copy(key), Option<ffi::OsString>(None));
  }
}

void CommandEnv::clear() {
  clear_ = true;
  vars_.clear();
}

EnvMap CommandEnv::capture() const {
  EnvMap result;
  if (!clear_) {
    Vec<env::unix::EnvEntry> snapshot = env::unix::env();
    // A name that appears twice keeps its first entry: that is the one getenv,
    // and so the parent's own lookups, return.
    for (env::unix::EnvEntry& e : snapshot)
      if (!result.contains_key(e.key)) result.insert(std::move(e.key), std::move(e.value));
  }
  for (auto&& [k, v] : vars_.iter()) {
    if (v.is_some()) result.insert(k.clone(), v.unwrap_unchecked().clone());
    else (void)result.remove(k);
  }
  return result;
}

Option<EnvMap> CommandEnv::capture_if_changed() const {
  if (is_unchanged()) return None;
  return capture();
}

// ---- Stdio ----

io::Result<PreparedStdio> Stdio::to_child_stdio(bool readable) const {
  switch (kind_) {
    case Kind::Inherit: return Ok(PreparedStdio{ChildStdio::inherit(), None});
    case Kind::Null: {
      // If the open fails, KTL_TRY returns the error from here; otherwise the child side owns the
      // new descriptor.
      FileDesc fd = KTL_TRY(open_dev_null(readable));
      return Ok(PreparedStdio{ChildStdio::owned(std::move(fd)), None});
    }
    case Kind::MakePipe: {
      pal::unix::pipe::AnonPipe p = KTL_TRY(pal::unix::pipe::anon_pipe());
      // The child gets the end that matches its direction: it reads stdin from the read end, and
      // the parent keeps the write end. For stdout and stderr the two are swapped.
      if (readable)
        return Ok(PreparedStdio{ChildStdio::owned(std::move(p.read)), Option<FileDesc>(std::move(p.write))});
      return Ok(PreparedStdio{ChildStdio::owned(std::move(p.write)), Option<FileDesc>(std::move(p.read))});
    }
    case Kind::Fd: {
      RawFd fd = owned_.unwrap_unchecked().as_raw_fd();
      // 0-2 would be overwritten by the other streams' dup2 in the child.
      if (fd > 2) return Ok(PreparedStdio{ChildStdio::explicit_(fd), None});
      FileDesc copy = KTL_TRY(dup_cloexec(fd));
      return Ok(PreparedStdio{ChildStdio::owned(std::move(copy)), None});
    }
    case Kind::StaticFd: {
      FileDesc copy = KTL_TRY(dup_cloexec(raw_));
      return Ok(PreparedStdio{ChildStdio::owned(std::move(copy)), None});
    }
  }
  __builtin_unreachable();
}


// ---- Command ----

ffi::CString Command::to_cstring(ffi::OsStr s) {
  Result<ffi::CString, ffi::NulError> c = ffi::CString::create(s.as_bytes());
  if (c.is_ok()) return std::move(c).unwrap_unchecked();
  // The placeholder keeps the argument positions intact, and this flag makes spawn and exec refuse
  // the command before a process is started or replaced.
  saw_nul_ = true;
  return ffi::CString::create(NUL_PLACEHOLDER).unwrap();
}

Command::Command(ffi::OsStr program)
    : args_(CStringArray::with_capacity(1)), program_kind_(program_kind_of(program.as_bytes())) {
  // Assigned in the body and not in the initializer list, because to_cstring may set saw_nul_.
  // That member is declared after program_, so its own initializer would run later and reset the
  // flag to false.
  program_ = to_cstring(program);
  // Entry 0 exists from construction on, which is what lets set_arg_0 replace it without a check
  // of its own.
  args_.push(program_.clone());
}

void Command::arg(ffi::OsStr a) { args_.push(to_cstring(a)); }
void Command::set_arg_0(ffi::OsStr a) { args_.write(0, to_cstring(a)); }
void Command::cwd(ffi::OsStr dir) { cwd_ = to_cstring(dir); }
void Command::chroot(ffi::OsStr dir) {
  chroot_ = to_cstring(dir);
  // A new root without a chdir would leave the child working in a directory outside it. A
  // directory chosen earlier is kept, and a later cwd() call replaces this default.
  if (cwd_.is_none()) cwd_ = ffi::CString::create(str("/")).unwrap();
}

Option<ffi::CStr> Command::get_cwd() const {
  if (cwd_.is_none()) return None;
  return cwd_.unwrap_unchecked().as_c_str();
}
Option<ffi::CStr> Command::get_chroot() const {
  if (chroot_.is_none()) return None;
  return chroot_.unwrap_unchecked().as_c_str();
}

Option<CStringArray> Command::capture_env() {
  Option<EnvMap> maybe = env_.capture_if_changed();
  // None lets the child use the parent's environment. A cleared environment without new values is
  // different: it gives an array that holds just the terminator.
  if (maybe.is_none()) return None;
  EnvMap map = std::move(maybe).unwrap_unchecked();
  CStringArray result = CStringArray::with_capacity(map.len());
  for (auto&& [k, v] : map.iter()) {
    Vec<u8> bytes = Vec<u8>::from_slice(k.as_os_str().as_bytes());
    // Room for the value, the '=' and a closing NUL: LANG with value C takes 4 + 1 + 1 + 1 = 7
    // bytes.
    bytes.reserve_exact(v.len() + 2);
    bytes.push('=');
    bytes.extend_from_slice(v.as_os_str().as_bytes());
    Result<ffi::CString, ffi::NulError> c = ffi::CString::create(bytes.as_slice());
    if (c.is_ok()) result.push(std::move(c).unwrap_unchecked());
    else saw_nul_ = true;
  }
  return result;
}

io::Result<std::pair<StdioPipes, ChildPipes>> Command::setup_io(const Stdio& default_, bool needs_stdin) const {
  // Static because `in` may refer to it; the other choices refer to the command's own streams or
  // to the caller's default.
  static const Stdio NULL_STDIO = Stdio::null();
  const Stdio& in = stdin_.is_some() ? stdin_.unwrap_unchecked() : needs_stdin ? default_ : NULL_STDIO;
  const Stdio& out = stdout_.is_some() ? stdout_.unwrap_unchecked() : default_;
  const Stdio& err = stderr_.is_some() ? stderr_.unwrap_unchecked() : default_;
  // The streams are prepared in order, and a failure returns at once. Those already prepared own
  // their descriptors, so these are closed on the way out.
  PreparedStdio i = KTL_TRY(in.to_child_stdio(true));
  PreparedStdio o = KTL_TRY(out.to_child_stdio(false));
  PreparedStdio e = KTL_TRY(err.to_child_stdio(false));
  return Ok(std::pair<StdioPipes, ChildPipes>(
      StdioPipes{std::move(i.parent), std::move(o.parent), std::move(e.parent)},
      ChildPipes{std::move(i.child), std::move(o.child), std::move(e.child)}));
}

}  // namespace ktl::sys::process::unix

namespace ktl::fmt {

using namespace ktl::sys::process::unix;

Result Debug<Stdio>::fmt(const Stdio& s, Formatter& f) {
  switch (s.kind()) {
    case Stdio::Kind::Inherit: return f.write_str("Inherit");
    case Stdio::Kind::Null: return f.write_str("Null");
    case Stdio::Kind::MakePipe: return f.write_str("MakePipe");
    // The owned descriptor is present for this kind, since Stdio::fd() is what creates it.
    case Stdio::Kind::Fd: return f.debug_tuple_field1_finish("Fd", s.owned_fd().unwrap_unchecked());
    case Stdio::Kind::StaticFd:
      return f.debug_tuple_field1_finish("StaticFd", os::fd::BorrowedFd::borrow_raw(s.raw_fd()));
  }
  __builtin_unreachable();
}

Result Debug<CommandEnv>::fmt(const CommandEnv& e, Formatter& f) {
  return f.debug_struct_field2_finish("CommandEnv", "clear", e.does_clear(), "vars", e.vars());
}

Result Debug<CStringArray>::fmt(const CStringArray& a, Formatter& f) {
  DebugList l = f.debug_list();
  for (usize i = 0; i < a.len(); ++i) l.entry(a.get(i));
  return l.finish();
}

Result Debug<Command>::fmt(const Command& c, Formatter& f) {
  if (f.alternate()) {
    DebugStruct d = f.debug_struct("Command");
    ffi::CStr program = c.get_program_cstr();
    d.field("program", program).field("args", c.get_argv());
    // Optional settings are printed only when present, while program, args and create_pidfd appear
    // in every struct form.
    if (!c.env().is_unchanged()) d.field("env", c.env());
    Option<ffi::CStr> cwd = c.get_cwd();
    if (cwd.is_some()) d.field("cwd", cwd);
    if (c.get_uid().is_some()) d.field("uid", c.get_uid());
    if (c.get_gid().is_some()) d.field("gid", c.get_gid());
    if (c.get_groups().is_some()) d.field("groups", c.get_groups());
    if (c.get_stdin().is_some()) d.field("stdin", c.get_stdin());
    if (c.get_stdout().is_some()) d.field("stdout", c.get_stdout());
    if (c.get_stderr().is_some()) d.field("stderr", c.get_stderr());
    if (c.get_pgroup().is_some()) d.field("pgroup", c.get_pgroup());
    bool pidfd = c.get_create_pidfd();
    d.field("create_pidfd", pidfd);
    return d.finish();
  }
  Option<ffi::CStr> cwd = c.get_cwd();
  if (cwd.is_some()) KTL_TRY(ktl::write(f, "cd {:?} && ", cwd.unwrap_unchecked()));
  const CommandEnv& env = c.env();
  // "env -i" already stands for an empty start, so no -u options are needed after it.
  if (env.does_clear()) {
    KTL_TRY(f.write_str("env -i "));
  } else {
    bool any_removed = false;
    for (auto&& [k, v] : env.vars().iter()) {
      if (v.is_some()) continue;
      // "env " is written once, in front of the first removal. Removing A and B gives "env -u A -u
      // B ".
      if (!any_removed) {
        KTL_TRY(f.write_str("env "));
        any_removed = true;
      }
      KTL_TRY(ktl::write(f, "-u {} ", k.as_os_str().display()));
    }
  }
  for (auto&& [k, v] : env.vars().iter()) {
    if (v.is_none()) continue;
    KTL_TRY(ktl::write(f, "{}={:?} ", k.as_os_str().display(), v.unwrap_unchecked()));
  }
  const CStringArray& argv = c.get_argv();
  ffi::CStr program = c.get_program_cstr();
  ffi::CStr arg0 = argv.get(0);
  // The program shows up in brackets only when set_arg_0 has made entry 0 differ from what is
  // really run.
  if (program.to_bytes() != arg0.to_bytes()) KTL_TRY(ktl::write(f, "[{:?}] ", program));
  KTL_TRY(ktl::write(f, "{:?}", arg0));
  for (usize i = 1; i < argv.len(); ++i)
    KTL_TRY(ktl::write(f, " {:?}", ffi::OsStr::from_bytes(argv.get(i).to_bytes())));
  return Ok();
}

}  // namespace ktl::fmt
