// Spawning on Linux (posix_spawnp when the command allows it, else fork,
// set-up and execvp with errors reported over a close-on-exec socket pair),
// waiting through a pidfd or the pid, wait statuses and reading two pipes
// at once.
//
//   using namespace ktl::sys::process::unix;
//   Command c(ktl::ffi::OsStr("/bin/true"));
//   Spawned s = KTL_TRY(spawn(c, Stdio::inherit(), true));
//   ExitStatus st = KTL_TRY(s.process.wait());   // st.code() == Some(0)
#pragma once
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/num/nonzero.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/internal/process/unix/common.hpp"

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::sys::process::unix {

// A raw wait status in the kernel's waitpid encoding.
class KTL_API ExitStatus {
 public:
  constexpr explicit ExitStatus(i32 raw) : raw_(raw) {}
  static constexpr ExitStatus from_raw(i32 raw) { return ExitStatus(raw); }
  constexpr i32 into_raw() const { return raw_; }
  constexpr bool success() const { return raw_ == 0; }
  constexpr bool exited() const { return (raw_ & 0x7f) == 0; }
  Option<i32> code() const {
    if (exited()) return (raw_ >> 8) & 0xff;
    return None;
  }
  constexpr bool signaled() const { return (raw_ & 0x7f) != 0 && (raw_ & 0x7f) != 0x7f; }
  Option<i32> signal() const {
    if (signaled()) return raw_ & 0x7f;
    return None;
  }
  constexpr bool core_dumped() const { return signaled() && (raw_ & 0x80) != 0; }
  Option<i32> stopped_signal() const {
    if ((raw_ & 0xff) == 0x7f) return (raw_ >> 8) & 0xff;
    return None;
  }
  constexpr bool continued() const { return raw_ == 0xffff; }
  friend constexpr bool operator==(ExitStatus a, ExitStatus b) { return a.raw_ == b.raw_; }

 private:
  i32 raw_;
};

// A raw wait status that is not success (never 0).
class KTL_API ExitStatusError {
 public:
  // Panics for 0: "<ExitStatusError as ExitStatusExt>::from_raw(0) but zero is not an error".
  static ExitStatusError from_raw(i32 raw, Location loc = Location::caller());
  ExitStatus into_status() const { return ExitStatus(raw_); }
  // The exit code when the child exited; panics (unwrap message) when the
  // exit code of an exited status is 0.
  Option<num::NonZero<i32>> code_nonzero(Location loc = Location::caller()) const;
  Option<i32> code(Location loc = Location::caller()) const;
  friend bool operator==(ExitStatusError a, ExitStatusError b) { return a.raw_ == b.raw_; }

 private:
  friend Result<void, ExitStatusError> exit_ok(ExitStatus s);
  explicit ExitStatusError(i32 raw) : raw_(raw) {}
  i32 raw_;
};
// s = 0 gives Ok, otherwise the ExitStatusError.
KTL_API Result<void, ExitStatusError> exit_ok(ExitStatus s);

// An exit code for the process itself.
class ExitCode {
 public:
  static constexpr ExitCode success() { return ExitCode(0); }
  static constexpr ExitCode failure() { return ExitCode(1); }
  constexpr explicit ExitCode(u8 code) : code_(code) {}
  constexpr i32 as_i32() const { return code_; }
  friend constexpr bool operator==(ExitCode a, ExitCode b) { return a.code_ == b.code_; }

 private:
  u8 code_;
};

// A spawned child: pid, the status once reaped, and the pidfd if obtained.
class KTL_API Process {
 public:
  Process(i32 pid, Option<FileDesc>&& pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  Process(Process&&) noexcept = default;
  Process& operator=(Process&&) noexcept = default;
  i32 id() const { return pid_; }
  // SIGKILL; nothing is sent once the child was reaped.
  io::Result<void> kill() { return send_signal(9); }
  io::Result<void> send_signal(int sig);
  // Blocks until the child ends (pid route: EINTR retried), caching the status.
  io::Result<ExitStatus> wait();
  // The status if the child has ended, none while it runs.
  io::Result<Option<ExitStatus>> try_wait();
  const Option<FileDesc>& pidfd() const { return pidfd_; }
  Option<FileDesc> take_pidfd() { return pidfd_.take(); }

 private:
  i32 pid_;
  Option<ExitStatus> status_;
  Option<FileDesc> pidfd_;
};

// waitid through a pidfd, converted to a raw status.
KTL_API io::Result<ExitStatus> pidfd_wait(const FileDesc& pidfd);
KTL_API io::Result<Option<ExitStatus>> pidfd_try_wait(const FileDesc& pidfd);
KTL_API io::Result<void> pidfd_send_signal(const FileDesc& pidfd, int sig);

struct Spawned {
  Process process;
  StdioPipes pipes;
};

// Starts the command. `default_` configures the streams the command leaves
// unset; without `needs_stdin` an unset stdin is /dev/null.
KTL_API io::Result<Spawned> spawn(Command& cmd, const Stdio& default_, bool needs_stdin);
// Replaces the current process image; returns only with the error.
KTL_API io::Error exec(Command& cmd, const Stdio& default_);

// Reads both pipes to their ends at once (poll); both are closed on return.
KTL_API io::Result<void> read2(FileDesc&& p1, Vec<u8>& v1, FileDesc&& p2, Vec<u8>& v2);

// This process's id and its parent's.
KTL_API u32 getpid();
KTL_API u32 getppid();

// The pidfd probe's state: 0 unknown, 1 pidfd_spawnp works, 2 only the fork
// path can make a pidfd, 3 no pidfd at all.
enum class PidfdSupport : u8 { UNKNOWN = 0, SPAWN = 1, FORK_EXEC = 2, NO = 3 };
KTL_API PidfdSupport pidfd_support();

}  // namespace ktl::sys::process::unix

namespace ktl::fmt {
template <>
struct KTL_API Display<sys::process::unix::ExitStatus> {
  static Result fmt(const sys::process::unix::ExitStatus& s, Formatter& f);
};
// unix_wait_status(N)
template <>
struct KTL_API Debug<sys::process::unix::ExitStatus> {
  static Result fmt(const sys::process::unix::ExitStatus& s, Formatter& f);
};
template <>
struct KTL_API Display<sys::process::unix::ExitStatusError> {
  static Result fmt(const sys::process::unix::ExitStatusError& s, Formatter& f);
};
template <>
struct KTL_API Debug<sys::process::unix::ExitStatusError> {
  static Result fmt(const sys::process::unix::ExitStatusError& s, Formatter& f);
};
// unix_exit_status(N)
template <>
struct KTL_API Debug<sys::process::unix::ExitCode> {
  static Result fmt(const sys::process::unix::ExitCode& c, Formatter& f);
};
}  // namespace ktl::fmt
