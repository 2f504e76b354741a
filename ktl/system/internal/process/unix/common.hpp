// The platform description of a child process: program, argument vector,
// environment changes, directories, identities, pre-exec closures and the
// three standard streams, every string kept as a C string ready for
// execvp/posix_spawnp. Nothing here touches the operating system until the
// streams are prepared for a spawn.
//
//   using namespace ktl::sys::process::unix;
//   Command c(ktl::ffi::OsStr("ls"));           // PathLookup
//   c.arg(ktl::ffi::OsStr("-l"));
//   c.env_mut().set(ktl::ffi::OsStr("LANG"), ktl::ffi::OsStr("C"));
//   c.set_stdout(Stdio::make_pipe());
#pragma once
#include <utility>

#include "ktl/foundation/ffi/c_str.hpp"
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/panicking/location.hpp"
#include "ktl/heap/box.hpp"
#include "ktl/heap/collections/btree/map.hpp"
#include "ktl/heap/ffi/c_string.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/ffi/os_str.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/os/fd/owned.hpp"
#include "ktl/system/internal/fd/unix/file_desc.hpp"

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::sys::process::unix {

using fd::unix::FileDesc;
using os::fd::RawFd;

// A null-terminated vector of owned C-string pointers, handed to execvp and
// posix_spawnp as it is.
class KTL_API CStringArray {
 public:
  // Room for `n` entries and the terminator.
  static CStringArray with_capacity(usize n);
  CStringArray(CStringArray&&) noexcept = default;
  CStringArray& operator=(CStringArray&& o) noexcept;
  CStringArray(const CStringArray&) = delete;
  ~CStringArray();

  // Stores `item` in the terminator's slot and appends a new terminator.
  void push(ffi::CString&& item);
  // Replaces entry `index` (freeing the old string); panics with the
  // bounds-check message at or beyond len().
  void write(usize index, ffi::CString&& item, Location loc = Location::caller());
  // Entries without the terminator.
  usize len() const { return ptrs_.len() - 1; }
  // Entry `index`; panics with the bounds-check message at or beyond len().
  ffi::CStr get(usize index, Location loc = Location::caller()) const;
  // The vector, null-terminated.
  char* const* as_ptr() const { return ptrs_.as_ptr(); }

 private:
  CStringArray() = default;
  Vec<char*> ptrs_;
};

enum class ProgramKind : u8 { PathLookup, Relative, Absolute };
KTL_API ProgramKind program_kind_of(Slice<const u8> program);

using EnvMap = collections::BTreeMap<ffi::OsString, ffi::OsString>;
using EnvChanges = collections::BTreeMap<ffi::OsString, Option<ffi::OsString>>;

// Environment changes: a value sets a key, none removes it; `clear` starts
// the child from an empty environment.
class KTL_API CommandEnv {
 public:
  CommandEnv() = default;
  void set(ffi::OsStr key, ffi::OsStr value);
  void remove(ffi::OsStr key);
  // Forgets every change and starts from empty; saw_path stays.
  void clear();
  bool does_clear() const { return clear_; }
  bool have_changed_path() const { return saw_path_ || clear_; }
  bool is_unchanged() const { return !clear_ && vars_.len() == 0; }
  const EnvChanges& vars() const { return vars_; }
  // The child's whole environment: the parent's snapshot (unless cleared)
  // with the changes applied, ordered by key bytes.
  EnvMap capture() const;
  // capture(), or none when nothing changed.
  Option<EnvMap> capture_if_changed() const;

 private:
  void note_path(ffi::OsStr key);
  bool clear_ = false;
  bool saw_path_ = false;
  EnvChanges vars_;
};

// What the child's end of a standard stream is, once prepared.
class KTL_API ChildStdio {
 public:
  enum class Kind : u8 { Inherit, Explicit, Owned };
  static ChildStdio inherit() { return ChildStdio(Kind::Inherit, -1, None); }
  static ChildStdio explicit_(RawFd fd) { return ChildStdio(Kind::Explicit, fd, None); }
  static ChildStdio owned(FileDesc&& fd) { return ChildStdio(Kind::Owned, -1, Option<FileDesc>(std::move(fd))); }
  Kind kind() const { return kind_; }
  // The descriptor to put on 0, 1 or 2 in the child, if any.
  Option<RawFd> fd() const {
    if (kind_ == Kind::Explicit) return raw_;
    if (kind_ == Kind::Owned) return owned_.unwrap_unchecked().as_raw_fd();
    return None;
  }

 private:
  ChildStdio(Kind k, RawFd raw, Option<FileDesc>&& owned) : kind_(k), raw_(raw), owned_(std::move(owned)) {}
  Kind kind_;
  RawFd raw_;
  Option<FileDesc> owned_;  // closed in the parent after the spawn
};

// The prepared child side of a stream and, for a pipe, the parent's end.
struct PreparedStdio {
  ChildStdio child;
  Option<FileDesc> parent;
};

// How a standard stream of the child is configured.
class KTL_API Stdio {
 public:
  enum class Kind : u8 { Inherit, Null, MakePipe, Fd, StaticFd };
  static Stdio inherit() { return Stdio(Kind::Inherit, -1, None); }
  static Stdio null() { return Stdio(Kind::Null, -1, None); }
  static Stdio make_pipe() { return Stdio(Kind::MakePipe, -1, None); }
  // An owned descriptor handed to the child.
  static Stdio fd(FileDesc&& fd) { return Stdio(Kind::Fd, -1, Option<FileDesc>(std::move(fd))); }
  // A descriptor that stays open for the process's lifetime (the parent's
  // own standard streams).
  static Stdio static_fd(os::fd::BorrowedFd fd) { return Stdio(Kind::StaticFd, fd.as_raw_fd(), None); }
  Stdio(Stdio&&) noexcept = default;
  Stdio& operator=(Stdio&&) noexcept = default;

  Kind kind() const { return kind_; }
  RawFd raw_fd() const { return kind_ == Kind::Fd ? owned_.unwrap_unchecked().as_raw_fd() : raw_; }
  const Option<FileDesc>& owned_fd() const { return owned_; }
  // Prepares the child's side; `readable` is true for stdin. Errors of the
  // open, pipe or duplication are returned.
  io::Result<PreparedStdio> to_child_stdio(bool readable) const;

 private:
  Stdio(Kind k, RawFd raw, Option<FileDesc>&& owned) : kind_(k), raw_(raw), owned_(std::move(owned)) {}
  Kind kind_;
  RawFd raw_;
  Option<FileDesc> owned_;
};

// A closure run in the child after fork, before exec.
class KTL_API PreExec {
 public:
  virtual ~PreExec() = default;
  virtual io::Result<void> call() = 0;
};
template <class F>
class PreExecFn final : public PreExec {
 public:
  explicit PreExecFn(F&& f) : f_(std::move(f)) {}
  io::Result<void> call() override { return f_(); }

 private:
  F f_;
};

struct ChildPipes {
  ChildStdio stdin_;
  ChildStdio stdout_;
  ChildStdio stderr_;
};
struct StdioPipes {
  Option<FileDesc> stdin_;
  Option<FileDesc> stdout_;
  Option<FileDesc> stderr_;
};

class KTL_API Command {
 public:
  explicit Command(ffi::OsStr program);
  Command(Command&&) noexcept = default;

  void arg(ffi::OsStr a);
  void set_arg_0(ffi::OsStr a);
  CommandEnv& env_mut() { return env_; }
  const CommandEnv& env() const { return env_; }
  void cwd(ffi::OsStr dir);
  void chroot(ffi::OsStr dir);
  void uid(u32 id) { uid_ = id; }
  void gid(u32 id) { gid_ = id; }
  void groups(Slice<const u32> list) { groups_ = Vec<u32>::from_slice(list); }
  void pgroup(i32 pgroup) { pgroup_ = pgroup; }
  void setsid(bool on) { setsid_ = on; }
  void create_pidfd(bool on) { create_pidfd_ = on; }
  void pre_exec(Box<PreExec>&& f) { closures_.push(std::move(f)); }
  void set_stdin(Stdio&& s) { stdin_ = std::move(s); }
  void set_stdout(Stdio&& s) { stdout_ = std::move(s); }
  void set_stderr(Stdio&& s) { stderr_ = std::move(s); }

  ffi::CStr get_program_cstr() const { return program_.as_c_str(); }
  ProgramKind get_program_kind() const { return program_kind_; }
  const CStringArray& get_argv() const { return args_; }
  Option<ffi::CStr> get_cwd() const;
  Option<ffi::CStr> get_chroot() const;
  Option<u32> get_uid() const { return uid_; }
  Option<u32> get_gid() const { return gid_; }
  const Option<Vec<u32>>& get_groups() const { return groups_; }
  Option<i32> get_pgroup() const { return pgroup_; }
  bool get_setsid() const { return setsid_; }
  bool get_create_pidfd() const { return create_pidfd_; }
  bool saw_nul() const { return saw_nul_; }
  const Option<Stdio>& get_stdin() const { return stdin_; }
  const Option<Stdio>& get_stdout() const { return stdout_; }
  const Option<Stdio>& get_stderr() const { return stderr_; }
  Slice<Box<PreExec>> get_closures() { return closures_.as_slice(); }
  usize closure_count() const { return closures_.len(); }

  // The child's environment as a C-string vector, or none when unchanged.
  // An entry holding a NUL is left out and sets saw_nul.
  Option<CStringArray> capture_env();
  // Prepares the three streams: stdin is the command's own, else `default_`
  // when needed, else Null; stdout/stderr the command's own or `default_`.
  io::Result<std::pair<StdioPipes, ChildPipes>> setup_io(const Stdio& default_, bool needs_stdin) const;

 private:
  ffi::CString to_cstring(ffi::OsStr s);
  ffi::CString program_;
  CStringArray args_;
  CommandEnv env_;
  ProgramKind program_kind_;
  Option<ffi::CString> cwd_;
  Option<ffi::CString> chroot_;
  Option<u32> uid_;
  Option<u32> gid_;
  bool saw_nul_ = false;
  Vec<Box<PreExec>> closures_;
  Option<Vec<u32>> groups_;
  Option<Stdio> stdin_;
  Option<Stdio> stdout_;
  Option<Stdio> stderr_;
  bool create_pidfd_ = false;
  Option<i32> pgroup_;
  bool setsid_ = false;
};

}  // namespace ktl::sys::process::unix

namespace ktl::fmt {
template <>
struct KTL_API Debug<sys::process::unix::Stdio> {
  static Result fmt(const sys::process::unix::Stdio& s, Formatter& f);
};
template <>
struct KTL_API Debug<sys::process::unix::CommandEnv> {
  static Result fmt(const sys::process::unix::CommandEnv& e, Formatter& f);
};
template <>
struct KTL_API Debug<sys::process::unix::CStringArray> {
  static Result fmt(const sys::process::unix::CStringArray& a, Formatter& f);
};
// Plain: a shell-like line; alternate: the struct form.
template <>
struct KTL_API Debug<sys::process::unix::Command> {
  static Result fmt(const sys::process::unix::Command& c, Formatter& f);
};
}  // namespace ktl::fmt
