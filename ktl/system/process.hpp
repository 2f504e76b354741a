// Child processes: describing a command, spawning it, its standard streams,
// waiting and signalling, exit statuses and the process's own exit code.
//
//   ktl::process::Command cmd("sort");
//   cmd.arg("-r").env("LC_ALL", "C").stdin(ktl::process::Stdio::piped())
//      .stdout(ktl::process::Stdio::piped());
//   ktl::process::Child child = KTL_TRY(cmd.spawn());
//   KTL_TRY(child.stdin.unwrap().write_all(bytes));
//   ktl::process::Output out = KTL_TRY(std::move(child).wait_with_output());  // closes stdin first
//   if (!out.status.success()) ktl::println("{}", out.status);  // "exit status: 2"
#pragma once
#include <type_traits>
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/num/nonzero.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/ffi/as_os_str.hpp"
#include "ktl/system/ffi/os_str.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/io/read.hpp"
#include "ktl/system/io/write.hpp"
#include "ktl/system/os/fd/owned.hpp"
#include "ktl/system/path.hpp"
#include "ktl/system/internal/process/unix/unix.hpp"


namespace ktl::fs {
class File;
}  // namespace ktl::fs

namespace ktl::process {

namespace detail {
using sys::fd::unix::FileDesc;
using ffi::as_os_str;
}  // namespace detail

// The parent's end of the child's standard input: a write stream.
class KTL_API ChildStdin final : public io::Write {
 public:
  // Takes ownership of the write end of the child's stdin pipe.
  explicit ChildStdin(detail::FileDesc&& fd) : fd_(std::move(fd)) {}

  ChildStdin(ChildStdin&&) noexcept = default;
  ChildStdin& operator=(ChildStdin&&) noexcept = default;
  io::Result<usize> write(Slice<const u8> buf) override;
  io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override;
  bool is_write_vectored() const override { return true; }
  io::Result<void> flush() override { return Ok(); }
  // Borrows the descriptor.
  const detail::FileDesc& as_inner() const { return fd_; }
  // Consumes the stream and hands back the descriptor, still open.
  detail::FileDesc into_inner() && { return std::move(fd_); }
  detail::FileDesc into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

 private:
  detail::FileDesc fd_;
};

// The parent's end of the child's standard output or error: a read stream.
class KTL_API ChildOutputPipe : public io::Read {
 public:
  // Takes ownership of the read end of a child's output pipe.
  explicit ChildOutputPipe(detail::FileDesc&& fd) : fd_(std::move(fd)) {}

  ChildOutputPipe(ChildOutputPipe&&) noexcept = default;
  ChildOutputPipe& operator=(ChildOutputPipe&&) noexcept = default;
  io::Result<usize> read(Slice<u8> buf) override;
  io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override;
  bool is_read_vectored() const override { return true; }
  io::Result<usize> read_to_end(Vec<u8>& buf) override;
  io::Result<void> read_buf(io::BorrowedCursor cursor) override;
  // Borrows the descriptor.
  const detail::FileDesc& as_inner() const { return fd_; }
  // Consumes the stream and hands back the descriptor, still open.
  detail::FileDesc into_inner() && { return std::move(fd_); }
  detail::FileDesc into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

 private:
  detail::FileDesc fd_;
};
class KTL_API ChildStdout final : public ChildOutputPipe {
 public:
  // Takes ownership of the read end of the child's stdout pipe.
  using ChildOutputPipe::ChildOutputPipe;
};
class KTL_API ChildStderr final : public ChildOutputPipe {
 public:
  // Takes ownership of the read end of the child's stderr pipe.
  using ChildOutputPipe::ChildOutputPipe;
};

// How one standard stream of a child is set up.
class KTL_API Stdio {
 public:
  // The parent's own stream.
  static Stdio inherit() { return Stdio(sys::process::unix::Stdio::inherit()); }
  // "/dev/null".
  static Stdio null() { return Stdio(sys::process::unix::Stdio::null()); }
  // A new pipe; the parent's end appears in Child::stdin/stdout/stderr.
  static Stdio piped() { return Stdio(sys::process::unix::Stdio::make_pipe()); }
  // An owned descriptor (or a child's pipe end, or an open file) handed on.
  static Stdio from(os::fd::OwnedFd&& fd) { return Stdio(sys::process::unix::Stdio::fd(detail::FileDesc(std::move(fd)))); }
  static Stdio from(ChildStdin&& s) { return Stdio(sys::process::unix::Stdio::fd(std::move(s).into_inner())); }
  static Stdio from(ChildStdout&& s) { return Stdio(sys::process::unix::Stdio::fd(std::move(s).into_inner())); }
  static Stdio from(ChildStderr&& s) { return Stdio(sys::process::unix::Stdio::fd(std::move(s).into_inner())); }
  static Stdio from(fs::File&& f);
  // One of this process's own standard descriptors (0, 1, 2), which stay open.
  static Stdio from_static(os::fd::BorrowedFd fd) { return Stdio(sys::process::unix::Stdio::static_fd(fd)); }
  Stdio(Stdio&&) noexcept = default;
  Stdio& operator=(Stdio&&) noexcept = default;
  // Consumes the setting and hands back the internal one.
  sys::process::unix::Stdio into_inner() && { return std::move(inner_); }
  sys::process::unix::Stdio into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // The internal setting.
  const sys::process::unix::Stdio& as_inner() const { return inner_; }

 private:
  explicit Stdio(sys::process::unix::Stdio&& s) : inner_(std::move(s)) {}
  sys::process::unix::Stdio inner_;
};

class ExitStatusError;

// How a child ended (a raw wait status).
class KTL_API ExitStatus {
 public:
  // Wraps a raw wait status.
  constexpr explicit ExitStatus(sys::process::unix::ExitStatus s) : inner_(s) {}
  // A status from its raw waitpid encoding (0x100 is exit code 1, 9 is SIGKILL);
  // into_raw gives that encoding back.
  static constexpr ExitStatus from_raw(i32 raw) { return ExitStatus(sys::process::unix::ExitStatus(raw)); }
  constexpr i32 into_raw() const { return inner_.into_raw(); }
  // Exit code 0.
  constexpr bool success() const { return inner_.success(); }
  // Ok for success, else the status as an ExitStatusError.
  Result<void, ExitStatusError> exit_ok() const;
  // The exit code, none when a signal ended or stopped the child.
  Option<i32> code() const { return inner_.code(); }
  // The signal that ended the child, none when it exited or was only stopped.
  Option<i32> signal() const { return inner_.signal(); }
  // A signal ended the child and it dumped core.
  constexpr bool core_dumped() const { return inner_.core_dumped(); }
  // The signal that stopped the child, none unless it is stopped.
  Option<i32> stopped_signal() const { return inner_.stopped_signal(); }
  // The child was resumed by SIGCONT.
  constexpr bool continued() const { return inner_.continued(); }
  // The internal raw status.
  constexpr sys::process::unix::ExitStatus as_inner() const { return inner_; }
  friend constexpr bool operator==(ExitStatus a, ExitStatus b) { return a.inner_ == b.inner_; }

 private:
  sys::process::unix::ExitStatus inner_;
};

// A status that is not success.
class KTL_API ExitStatusError {
 public:
  // Wraps an internal non-success status.
  explicit ExitStatusError(sys::process::unix::ExitStatusError e) : inner_(e) {}
  // Panics for 0.
  static ExitStatusError from_raw(i32 raw, Location loc = Location::caller());
  // The raw waitpid encoding (never 0).
  i32 into_raw() const { return inner_.into_status().into_raw(); }
  // The exit code (never 0), none when a signal ended or stopped the child.
  // Panics when from_raw made an exited status whose code byte is 0 (such
  // as 0x80 or 0x10000).
  Option<i32> code(Location loc = Location::caller()) const;
  Option<num::NonZero<i32>> code_nonzero(Location loc = Location::caller()) const;
  // The signal that ended the child, none when it exited or was only stopped.
  Option<i32> signal() const { return into_status().signal(); }
  // A signal ended the child and it dumped core.
  bool core_dumped() const { return into_status().core_dumped(); }
  // The signal that stopped the child, none unless it is stopped.
  Option<i32> stopped_signal() const { return into_status().stopped_signal(); }
  // The child was resumed by SIGCONT.
  bool continued() const { return into_status().continued(); }
  // The same status as an ExitStatus.
  ExitStatus into_status() const { return ExitStatus(inner_.into_status()); }
  // The internal status.
  sys::process::unix::ExitStatusError as_inner() const { return inner_; }
  friend bool operator==(ExitStatusError a, ExitStatusError b) { return a.inner_ == b.inner_; }

 private:
  sys::process::unix::ExitStatusError inner_;
};

// The exit code of this process (a KTL_MAIN function may return one).
class KTL_API ExitCode {
 public:
  // Exit code 0 and exit code 1.
  static const ExitCode SUCCESS;
  static const ExitCode FAILURE;
  constexpr ExitCode(u8 code) : inner_(code) {}  // NOLINT: any u8 converts
  // The code, 0 to 255.
  constexpr i32 to_i32() const { return inner_.as_i32(); }
  // The value handed back from main.
  constexpr i32 report() const { return inner_.as_i32(); }
  // Runs the runtime clean-up and ends the process with this code.
  [[noreturn]] void exit_process() const;
  // The internal code.
  constexpr sys::process::unix::ExitCode as_inner() const { return inner_; }
  friend constexpr bool operator==(ExitCode a, ExitCode b) { return a.inner_ == b.inner_; }

 private:
  sys::process::unix::ExitCode inner_;
};
inline constexpr ExitCode ExitCode::SUCCESS{0};
inline constexpr ExitCode ExitCode::FAILURE{1};

// Everything a finished child wrote, and how it ended.
struct KTL_API Output {
  // How the child ended.
  ExitStatus status;
  // The bytes the child wrote to stdout and stderr; empty for a stream that
  // was not piped.
  Vec<u8> stdout;
  Vec<u8> stderr;
  // This output when the status is success, else the ExitStatusError (the
  // captured bytes are freed).
  Result<Output, ExitStatusError> exit_ok() &&;
};

// An owned process file descriptor.
class KTL_API PidFd {
 public:
  // Takes ownership of a pidfd.
  explicit PidFd(detail::FileDesc&& fd) : fd_(std::move(fd)) {}
  // Sends SIGKILL through the pidfd (pidfd_send_signal); the kernel's error,
  // such as ESRCH once the child was reaped, is returned.
  io::Result<void> kill() const;
  // Blocks until the child ends (EINTR retried) and reaps it; waiting again
  // after that fails with ECHILD.
  io::Result<ExitStatus> wait() const;
  // The status if the child has ended (reaping it), none while it runs.
  io::Result<Option<ExitStatus>> try_wait() const;
  // Borrows the descriptor.
  const detail::FileDesc& as_inner() const { return fd_; }
  // Consumes this and hands back the descriptor, still open.
  os::fd::OwnedFd into_inner() && { return std::move(fd_).into_inner(); }
  os::fd::OwnedFd into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

 private:
  detail::FileDesc fd_;
};

// A running (or finished but not yet dropped) child. Dropping it closes the
// pipe ends it holds, but neither waits for nor kills the process.
class KTL_API Child {
 public:
  // Takes the process and the parent's pipe ends that a spawn made.
  Child(sys::process::unix::Process&& handle, sys::process::unix::StdioPipes&& pipes);
  Child(Child&&) noexcept = default;
  Child& operator=(Child&&) noexcept = default;

  // The parent's ends of the child's piped streams; none for a stream that is
  // not piped or was taken. Take one to use it, drop it to close it.
  Option<ChildStdin> stdin;
  Option<ChildStdout> stdout;
  Option<ChildStderr> stderr;

  // The child's process id.
  u32 id() const { return static_cast<u32>(handle_.id()); }
  // SIGKILL; succeeds without sending anything once the child was reaped.
  io::Result<void> kill() { return send_signal(9); }
  // Sends signal `sig` (through the pidfd when there is one); succeeds
  // without sending anything once the child was reaped.
  io::Result<void> send_signal(int sig);
  // Closes stdin (so a child reading to end of file can finish), then waits.
  io::Result<ExitStatus> wait();
  // The status if the child has ended, none while it runs.
  io::Result<Option<ExitStatus>> try_wait();
  // Closes stdin, reads stdout and stderr to their ends (both at once when
  // both are piped), then waits. A read error panics; a wait error is returned.
  io::Result<Output> wait_with_output() &&;
  io::Result<Output> wait_with_output(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // The pidfd, or the Uncategorized error "no pidfd was created.".
  io::Result<os::fd::BorrowedFd> pidfd() const;
  // The pidfd (the pipe ends are closed), or this child back when it has none.
  Result<PidFd, Child> into_pidfd() &&;
  Result<PidFd, Child> into_pidfd(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // The internal process handle.
  const sys::process::unix::Process& as_inner() const { return handle_; }

 private:
  sys::process::unix::Process handle_;
};

class Command;

// The arguments after the zeroth.
class KTL_API CommandArgs {
 public:
  // The arguments argv[front, back); borrows `argv`, which must outlive this.
  CommandArgs(const sys::process::unix::CStringArray* argv, usize front, usize back)
      : argv_(argv), front_(front), back_(back) {}
  // The next argument from the front or the back, none when all were taken.
  // The strings borrow the command, which must outlive them.
  Option<ffi::OsStr> next();
  Option<ffi::OsStr> next_back();
  // The arguments not yet taken.
  usize len() const { return back_ - front_; }
  bool is_empty() const { return len() == 0; }
  // The range-for iterator.
  struct Iter {
    // The view being walked.
    CommandArgs* it;
    // The current argument, none at the end.
    Option<ffi::OsStr> cur;
    // The current argument; only valid before the end.
    ffi::OsStr operator*() const { return cur.unwrap_unchecked(); }
    // Takes the next argument.
    Iter& operator++() {
      cur = it->next();
      return *this;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.cur.is_none() && b.cur.is_none(); }
  };
  // Walking begins by taking the first argument; end is the exhausted state.
  Iter begin() { return Iter{this, next()}; }
  Iter end() { return Iter{this, None}; }

 private:
  friend struct fmt::Debug<CommandArgs>;
  const sys::process::unix::CStringArray* argv_;
  usize front_;
  usize back_;
};

// One environment change: a value sets, none removes.
struct CommandEnvEntry {
  // The variable's name.
  ffi::OsStr key;
  // The new value, none for a removal.
  Option<ffi::OsStr> value;
};

// The environment changes in key order.
class KTL_API CommandEnvs {
 public:
  // Takes the changes, already in key order.
  explicit CommandEnvs(Vec<CommandEnvEntry>&& items) : items_(std::move(items)), front_(0) {}
  // The next change, none when all were taken. The strings borrow the command,
  // which must outlive them.
  Option<CommandEnvEntry> next() {
    if (front_ == items_.len()) return None;
    return items_[front_++];
  }
  // The changes not yet taken.
  usize len() const { return items_.len() - front_; }
  bool is_empty() const { return len() == 0; }
  // The range-for iterator.
  struct Iter {
    // The view being walked.
    CommandEnvs* it;
    // The current change, none at the end.
    Option<CommandEnvEntry> cur;
    // The current change; only valid before the end.
    const CommandEnvEntry& operator*() const { return cur.unwrap_unchecked(); }
    // Takes the next change.
    Iter& operator++() {
      cur = it->next();
      return *this;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.cur.is_none() && b.cur.is_none(); }
  };
  // Walking begins by taking the first change; end is the exhausted state.
  Iter begin() { return Iter{this, next()}; }
  Iter end() { return Iter{this, None}; }

 private:
  friend struct fmt::Debug<CommandEnvs>;
  Vec<CommandEnvEntry> items_;
  usize front_;
};

// The description of a child process. Building never fails: a string with a
// NUL byte is stored as "<string-with-nul>" and makes the spawn fail with
// InvalidInput "nul byte found in provided data".
class KTL_API Command {
 public:
  // A program name without '/' is searched in PATH (the child's PATH when
  // the command changes it).
  template <class S>
    requires(!std::is_same_v<std::remove_cvref_t<S>, Command>)
  explicit Command(S&& program) : Command(detail::as_os_str(program), Os{}) {}
  Command(Command&&) noexcept;
  ~Command();

  // Appends one argument (any string, OsStr or Path).
  template <class S>
  Command& arg(S&& a) {
    return arg_os(detail::as_os_str(a));
  }
  // Appends each element of `list` as an argument.
  template <class Seq>
  Command& args(const Seq& list) {
    for (const auto& a : list) arg(a);
    return *this;
  }
  // The zeroth argument (the program's own name as it sees it).
  template <class S>
  Command& arg0(S&& a) {
    return arg0_os(detail::as_os_str(a));
  }
  // Environment changes; a key with '=' or a NUL fails at spawn time in
  // the C library or the NUL check.
  template <class K, class V>
  Command& env(K&& key, V&& value) {
    return env_os(detail::as_os_str(key), detail::as_os_str(value));
  }
  template <class K>
  Command& env_remove(K&& key) {
    return env_remove_os(detail::as_os_str(key));
  }
  Command& env_clear();
  // The child's working directory, changed to before exec (after chroot).
  template <class P>
  Command& current_dir(P&& dir) {
    return current_dir_os(detail::as_os_str(dir));
  }
  // The child changes its root to `dir` (and, unless current_dir was set,
  // its directory to "/").
  template <class P>
  Command& chroot(P&& dir) {
    return chroot_os(detail::as_os_str(dir));
  }
  // The user and group ids the child switches to before exec (setuid,
  // setgid); setting uid without groups also drops the supplementary groups
  // where allowed. A failed switch makes the spawn fail with that error.
  Command& uid(u32 id);
  Command& gid(u32 id);
  // The supplementary groups the child sets (setgroups, copied from `list`).
  Command& groups(Slice<const u32> list);
  // Puts the child in process group `pgroup` (setpgid; 0 makes a new group
  // led by the child).
  Command& process_group(i32 pgroup);
  // Makes the child start a new session (setsid).
  Command& setsid(bool on);
  // Asks for a pidfd for the child (see Child::pidfd). When the kernel cannot
  // make one the child still runs, without a pidfd; EMFILE while probing for
  // pidfd support fails the spawn.
  Command& create_pidfd(bool on);
  // Runs `f` (returning io::Result<void>) in the child after fork, before
  // exec; an error ends the spawn with that error. It runs in a copy of the
  // process where only this thread exists: locks other threads held stay
  // held there, so take none. The environment functions are the exception:
  // env::var, env::set_var and env::remove_var work on the child's own
  // environment. A change made there reaches the program only when the
  // command itself changes nothing (no env, env_remove or env_clear): those
  // hand the program the environment captured before the fork. Through
  // exec() the closures run in this process itself, just before execvp.
  template <class F>
  Command& pre_exec(F&& f) {
    return pre_exec_boxed(Box<sys::process::unix::PreExec>(
        Box<sys::process::unix::PreExecFn<std::decay_t<F>>>::make(std::decay_t<F>(std::forward<F>(f)))));
  }
  // How the child's stdin, stdout and stderr are set up (consumes `s`); unset
  // streams take the default of spawn, output or status.
  Command& stdin(Stdio&& s);
  Command& stdout(Stdio&& s);
  Command& stderr(Stdio&& s);

  // Starts the child; unset streams are inherited.
  io::Result<Child> spawn();
  // Runs the child with unset stdin as /dev/null and unset stdout/stderr
  // piped, and collects everything it writes.
  io::Result<Output> output();
  // Runs the child with inherited streams and waits for it.
  io::Result<ExitStatus> status();
  // Replaces this process with the command; returns only with the error.
  // The steps before execvp are not undone when it fails: the standard
  // streams stay redirected, and the working directory, root directory,
  // identities, process group, session, SIGPIPE disposition and anything the
  // pre_exec closures did stay as they were left.
  io::Error exec();

  // The program as given. Borrows the command.
  ffi::OsStr get_program() const;
  // The arguments after the zeroth. Borrows the command.
  CommandArgs get_args() const;
  // The environment changes made (not the inherited environment). Borrows the
  // command.
  CommandEnvs get_envs() const;
  // The directory set by current_dir, none when unset. Borrows the command.
  Option<path::Path> get_current_dir() const;
  // The internal command.
  const sys::process::unix::Command& as_inner() const { return inner_; }
  sys::process::unix::Command& as_inner_mut() { return inner_; }

 private:
  // The non-template halves of the templates above.
  struct Os {};
  Command(ffi::OsStr program, Os);
  Command& arg_os(ffi::OsStr a);
  Command& arg0_os(ffi::OsStr a);
  Command& env_os(ffi::OsStr key, ffi::OsStr value);
  Command& env_remove_os(ffi::OsStr key);
  Command& current_dir_os(ffi::OsStr dir);
  Command& chroot_os(ffi::OsStr dir);
  Command& pre_exec_boxed(Box<sys::process::unix::PreExec> f);
  sys::process::unix::Command inner_;
};

// This process's id and its parent's.
KTL_API u32 id();
KTL_API u32 parent_id();

}  // namespace ktl::process

namespace ktl::rt {
template <class T>
struct Termination;
// A KTL_MAIN routine may return an ExitCode.
template <>
struct Termination<process::ExitCode> {
  static int report(process::ExitCode code) { return code.report(); }
};
}  // namespace ktl::rt

namespace ktl::fmt {
template <>
struct KTL_API Debug<process::Stdio> {
  static Result fmt(const process::Stdio&, Formatter& f);
};
template <>
struct KTL_API Debug<process::ChildStdin> {
  static Result fmt(const process::ChildStdin&, Formatter& f);
};
template <>
struct KTL_API Debug<process::ChildStdout> {
  static Result fmt(const process::ChildStdout&, Formatter& f);
};
template <>
struct KTL_API Debug<process::ChildStderr> {
  static Result fmt(const process::ChildStderr&, Formatter& f);
};
template <>
struct KTL_API Debug<process::PidFd> {
  static Result fmt(const process::PidFd& p, Formatter& f);
};
template <>
struct KTL_API Debug<process::Child> {
  static Result fmt(const process::Child& c, Formatter& f);
};
template <>
struct KTL_API Display<process::ExitStatus> {
  static Result fmt(const process::ExitStatus& s, Formatter& f);
};
template <>
struct KTL_API Debug<process::ExitStatus> {
  static Result fmt(const process::ExitStatus& s, Formatter& f);
};
template <>
struct KTL_API Display<process::ExitStatusError> {
  static Result fmt(const process::ExitStatusError& s, Formatter& f);
};
template <>
struct KTL_API Debug<process::ExitStatusError> {
  static Result fmt(const process::ExitStatusError& s, Formatter& f);
};
template <>
struct KTL_API Debug<process::ExitCode> {
  static Result fmt(const process::ExitCode& c, Formatter& f);
};
template <>
struct KTL_API Debug<process::Output> {
  static Result fmt(const process::Output& o, Formatter& f);
};
template <>
struct KTL_API Debug<process::CommandArgs> {
  static Result fmt(const process::CommandArgs& a, Formatter& f);
};
template <>
struct KTL_API Debug<process::CommandEnvs> {
  static Result fmt(const process::CommandEnvs& e, Formatter& f);
};
template <>
struct KTL_API Debug<process::Command> {
  static Result fmt(const process::Command& c, Formatter& f);
};
}  // namespace ktl::fmt
