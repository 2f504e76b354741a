#include "ktl/system/internal/process/unix/unix.hpp"

#include <errno.h>
#include <gnu/libc-version.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/system/panicking/count.hpp"
#include "ktl/system/panicking/fatal.hpp"
#include "ktl/system/rt/rt.hpp"
#include "ktl/system/sys/env/unix.hpp"
#include "ktl/system/sys/pal/unix/cvt.hpp"
#include "ktl/system/sys/pal/unix/weak.hpp"

extern "C" char** environ;

// The header keeps pid_t as an i32 so that public headers need no <sys/types.h>.
static_assert(std::is_same_v<pid_t, ktl::i32>);

namespace ktl::sys::process::unix {

namespace {

using pal::unix::cvt;
using pal::unix::cvt_nz;
using pal::unix::cvt_r;
namespace weak = pal::unix::weak;

inline constexpr io::SimpleMessage NUL_FOUND_MSG{io::ErrorKind::InvalidInput,
                                                 "nul byte found in provided data"};

// Process-wide result of the pidfd probe. It stays UNKNOWN until a spawn asks for a pidfd, and may
// drop to FORK_EXEC later. Relaxed access is enough because no other data is published through it.
constinit std::atomic<u8> PIDFD_SUPPORTED{static_cast<u8>(PidfdSupport::UNKNOWN)};

// The exec-failure message: the error number big-endian, then "NOEX".
constexpr u8 CLOEXEC_MSG_FOOTER[4] = {'N', 'O', 'E', 'X'};

// ---- child side (after fork: no allocation, no locks) ----

// Writes one fixed text to stderr and aborts.
[[noreturn]] void child_fatal(const char* text) {
  (void)!::write(2, text, std::strlen(text));
  ::abort();
}

// Sends the child's own pidfd to the parent as ancillary data. The message goes out even when
// pidfd_open fails, then without a descriptor, because the parent waits for exactly one such
// message before it reads the exec result.
void send_pidfd(int sock) {
  int pidfd = weak::pidfd_open(::getpid(), 0);
  // The payload is empty, so a successful sendmsg returns 0; a different result is treated as
  // fatal below.
  iovec iov{nullptr, 0};
  alignas(cmsghdr) u8 cmsg_buf[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (pidfd >= 0) {
    msg.msg_control = cmsg_buf;
    msg.msg_controllen = sizeof cmsg_buf;
    cmsghdr* h = CMSG_FIRSTHDR(&msg);
    h->cmsg_level = SOL_SOCKET;
    h->cmsg_type = SCM_RIGHTS;
    h->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(h), &pidfd, sizeof(int));
  }
  ssize_t r;
  do {
    r = ::sendmsg(sock, &msg, 0);
  } while (r == -1 && errno == EINTR);
  if (r != 0) {
    // The send result in its debug form: Ok(n) or the OS error.
    char text[160];
    if (r == -1)
      std::snprintf(text, sizeof text,
                    "fatal runtime error: failed to communicate with parent process. "
                    "Err(Os { code: %d }), aborting\n",
                    errno);
    else
      std::snprintf(text, sizeof text,
                    "fatal runtime error: failed to communicate with parent process. Ok(%zd), aborting\n", r);
    child_fatal(text);
  }
}

io::Result<void> do_exec_steps(Command& cmd, const ChildPipes& stdio, const CStringArray* envp) {
  const ChildStdio* streams[3] = {&stdio.stdin_, &stdio.stdout_, &stdio.stderr_};
  for (int i = 0; i < 3; ++i) {
    Option<RawFd> fd = streams[i]->fd();
    if (fd.is_some()) {
      int src = fd.unwrap_unchecked();
      KTL_TRY(cvt_r([&] { return ::dup2(src, i); }));
    }
  }
  const Option<Vec<u32>>& groups = cmd.get_groups();
  if (groups.is_some()) {
    const Vec<u32>& g = groups.unwrap_unchecked();
    KTL_TRY(cvt(::setgroups(g.len(), reinterpret_cast<const gid_t*>(g.as_ptr()))));
  }
  if (cmd.get_gid().is_some()) KTL_TRY(cvt(::setgid(cmd.get_gid().unwrap_unchecked())));
  if (cmd.get_uid().is_some()) {
    if (groups.is_none()) {
      // Drop the supplementary groups; not being allowed to is no failure.
      if (::setgroups(0, nullptr) == -1 && errno != EPERM) return Err(io::Error::last_os_error());
    }
    KTL_TRY(cvt(::setuid(cmd.get_uid().unwrap_unchecked())));
  }
  if (cmd.get_chroot().is_some()) KTL_TRY(cvt(::chroot(cmd.get_chroot().unwrap_unchecked().as_ptr())));
  if (cmd.get_cwd().is_some()) KTL_TRY(cvt(::chdir(cmd.get_cwd().unwrap_unchecked().as_ptr())));
  if (cmd.get_pgroup().is_some()) KTL_TRY(cvt(::setpgid(0, cmd.get_pgroup().unwrap_unchecked())));
  if (cmd.get_setsid()) KTL_TRY(cvt(::setsid()));
  if (!rt::on_broken_pipe_flag_used()) {
    if (::signal(SIGPIPE, SIG_DFL) == SIG_ERR) return Err(io::Error::last_os_error());
  }
  for (Box<PreExec>& f : cmd.get_closures()) KTL_TRY(f->call());
  // Taken only now, so that a closure may use the environment functions:
  // no set_var may change environ while execvp reads it.
  env::unix::EnvReadGuard guard = env::unix::env_read_lock();
  char** saved = environ;
  if (envp != nullptr) environ = const_cast<char**>(envp->as_ptr());
  ::execvp(cmd.get_program_cstr().as_ptr(), cmd.get_argv().as_ptr());
  io::Error e = io::Error::last_os_error();
  environ = saved;
  return Err(std::move(e));
}

io::Error do_exec(Command& cmd, const ChildPipes& stdio, const CStringArray* envp) {
  // Taking the error without a check relies on do_exec_steps having no successful return.
  return do_exec_steps(cmd, stdio, envp).unwrap_err_unchecked();
}

[[noreturn]] void child_after_fork(Command& cmd, const ChildPipes& stdio, const CStringArray* envp,
                                   RawFd parent_end, RawFd child_end) {
  panicking::panic_count::always_abort();
  // This copy of the environment lock still counts the parent's holders,
  // whose threads do not exist here: freed, so that a pre_exec closure can
  // read and change the child's environment.
  env::unix::reset_env_lock_after_fork();
  ::close(parent_end);
  if (cmd.get_create_pidfd()) send_pidfd(child_end);
  io::Error err = do_exec(cmd, stdio, envp);
  i32 code = err.raw_os_error().unwrap_or(EINVAL);
  u32 be = static_cast<u32>(code);
  u8 bytes[8] = {static_cast<u8>(be >> 24), static_cast<u8>(be >> 16), static_cast<u8>(be >> 8),
                 static_cast<u8>(be), CLOEXEC_MSG_FOOTER[0], CLOEXEC_MSG_FOOTER[1],
                 CLOEXEC_MSG_FOOTER[2], CLOEXEC_MSG_FOOTER[3]};
  if (::send(child_end, bytes, sizeof bytes, MSG_NOSIGNAL) == -1)
    child_fatal("fatal runtime error: assertion failed: output.write(&bytes).is_ok(), aborting\n");
  ::_exit(1);
}

// ---- parent side ----

Option<FileDesc> recv_pidfd(const FileDesc& sock) {
  iovec iov{nullptr, 0};
  alignas(cmsghdr) u8 cmsg_buf[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = cmsg_buf;
  msg.msg_controllen = sizeof cmsg_buf;
  // The kernel installs the received descriptor with close-on-exec set at once, so a concurrent
  // spawn in another thread cannot leak it.
  io::Result<ssize_t> r = cvt_r([&] { return ::recvmsg(sock.as_raw_fd(), &msg, MSG_CMSG_CLOEXEC); });
  if (r.is_err()) return None;
  if (msg.msg_controllen < sizeof(cmsghdr)) return None;
  cmsghdr* h = CMSG_FIRSTHDR(&msg);
  // The header must describe exactly one descriptor before its bytes are read as an int.
  if (h == nullptr || h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS ||
      h->cmsg_len != CMSG_LEN(sizeof(int)))
    return None;
  int fd;
  std::memcpy(&fd, CMSG_DATA(h), sizeof(int));
  if (fd < 0) return None;
  return FileDesc::from_raw_fd(fd);
}

// Waits for a child whose exec failed, so that it does not remain as a zombie.
void reap_or_panic(Process& p) {
  if (p.wait().is_err()) panicking::panic("wait() should either return Ok or panic");
}

// The first two numbers of the C library's version, at least 2.24.
bool libc_allows_posix_spawn() {
  // -1 means not yet determined. Threads that race here compute the same answer, so a repeated
  // store does no harm.
  static std::atomic<int> cached{-1};
  int v = cached.load(std::memory_order_relaxed);
  if (v < 0) {
    const char* s = ::gnu_get_libc_version();
    unsigned major = 0, minor = 0;
    bool ok = s != nullptr && std::sscanf(s, "%u.%u", &major, &minor) == 2;
    // 2.24 and 3.0 pass, 2.23 does not; an unreadable version counts as too old.
    v = ok && (major > 2 || (major == 2 && minor >= 24)) ? 1 : 0;
    cached.store(v, std::memory_order_relaxed);
  }
  return v == 1;
}

// Finds out whether pidfds work; EMFILE is returned and probed again later.
io::Result<PidfdSupport> probe_pidfd() {
  int fd = weak::pidfd_open(::getpid(), 0);
  PidfdSupport s;
  if (fd == -1) {
    // Running out of descriptors says nothing about kernel support, so the cache is left at
    // UNKNOWN.
    if (errno == EMFILE) return Err(io::Error::last_os_error());
    s = PidfdSupport::NO;
  } else {
    // Owned from here on, so the probe's descriptor is closed on return.
    FileDesc probe = FileDesc::from_raw_fd(fd);
    s = PidfdSupport::FORK_EXEC;
    Option<weak::PidfdGetpidFn*> getpid_fn = weak::pidfd_getpid_fn().get();
    // SPAWN needs both library functions, and the lookup must give back our own pid for our own
    // pidfd. If either is missing, FORK_EXEC remains, which still yields a pidfd through the
    // socket.
    if (getpid_fn.is_some() && getpid_fn.unwrap_unchecked()(fd) == ::getpid() &&
        weak::pidfd_spawnp_fn().get().is_some())
      s = PidfdSupport::SPAWN;
  }
  PIDFD_SUPPORTED.store(static_cast<u8>(s), std::memory_order_relaxed);
  return Ok(s);
}

struct SpawnAttrs {
  posix_spawnattr_t attrs;
  // Set after a successful init, so the destructor does not destroy an object that was never
  // initialized.
  bool ok = false;
  ~SpawnAttrs() {
    if (ok) ::posix_spawnattr_destroy(&attrs);
  }
};
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  bool ok = false;
  ~SpawnActions() {
    if (ok) ::posix_spawn_file_actions_destroy(&actions);
  }
};

// The spawn-attributes route; none when the command needs the fork route.
io::Result<Option<Process>> posix_spawn(Command& cmd, const ChildPipes& stdio, const CStringArray* envp) {
  bool program_has_slash = cmd.get_program_kind() != ProgramKind::PathLookup;
  // The spawn attributes used here cannot express ids, groups, a new root or closures. A changed
  // PATH matters just for names without a slash, because posix_spawnp would search the parent's
  // PATH and not the child's.
  if (cmd.get_uid().is_some() || cmd.get_gid().is_some() ||
      (cmd.env().have_changed_path() && !program_has_slash) || cmd.closure_count() != 0 ||
      cmd.get_groups().is_some() || cmd.get_chroot().is_some())
    return Ok(Option<Process>(None));
  PidfdSupport support = PidfdSupport::UNKNOWN;
  if (cmd.get_create_pidfd()) {
    support = static_cast<PidfdSupport>(PIDFD_SUPPORTED.load(std::memory_order_relaxed));
    if (support == PidfdSupport::UNKNOWN) support = KTL_TRY(probe_pidfd());
    // With NO the code goes on: the child is then started by posix_spawnp and simply has no pidfd.
    if (support == PidfdSupport::FORK_EXEC) return Ok(Option<Process>(None));
  }
  if (!libc_allows_posix_spawn()) return Ok(Option<Process>(None));
  weak::AddchdirFn* addchdir = nullptr;
  if (cmd.get_cwd().is_some()) {
    // The function is looked up at run time under two names. When neither exists, a requested
    // directory forces the fork route.
    addchdir = weak::posix_spawn_file_actions_addchdir_np_fn().get().unwrap_or(nullptr);
    if (addchdir == nullptr) addchdir = weak::posix_spawn_file_actions_addchdir_fn().get().unwrap_or(nullptr);
    if (addchdir == nullptr) return Ok(Option<Process>(None));
  }

  SpawnAttrs a;
  // These calls return the error number itself instead of setting errno, hence cvt_nz and not cvt.
  KTL_TRY(cvt_nz(::posix_spawnattr_init(&a.attrs)));
  a.ok = true;
  SpawnActions fa;
  KTL_TRY(cvt_nz(::posix_spawn_file_actions_init(&fa.actions)));
  fa.ok = true;
  const ChildStdio* streams[3] = {&stdio.stdin_, &stdio.stdout_, &stdio.stderr_};
  for (int i = 0; i < 3; ++i) {
    Option<RawFd> fd = streams[i]->fd();
    if (fd.is_some()) KTL_TRY(cvt_nz(::posix_spawn_file_actions_adddup2(&fa.actions, fd.unwrap_unchecked(), i)));
  }
  if (addchdir != nullptr) KTL_TRY(cvt_nz(addchdir(&fa.actions, cmd.get_cwd().unwrap_unchecked().as_ptr())));
  // The flags are gathered and stored in one go at the end. Without its flag, a process group or
  // signal set stored in the attributes has no effect.
  short flags = 0;
  if (cmd.get_pgroup().is_some()) {
    KTL_TRY(cvt_nz(::posix_spawnattr_setpgroup(&a.attrs, cmd.get_pgroup().unwrap_unchecked())));
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (!rt::on_broken_pipe_flag_used()) {
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGPIPE);
    KTL_TRY(cvt_nz(::posix_spawnattr_setsigdefault(&a.attrs, &set)));
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  if (cmd.get_setsid()) flags |= 0x80;  // POSIX_SPAWN_SETSID
  KTL_TRY(cvt_nz(::posix_spawnattr_setflags(&a.attrs, flags)));

  // Held until return, so that environ and the strings it points to do not change while the spawn
  // reads them.
  env::unix::EnvReadGuard guard = env::unix::env_read_lock();
  char* const* env_array = envp != nullptr ? envp->as_ptr() : environ;
  char* const* argv = cmd.get_argv().as_ptr();
  const char* program = cmd.get_program_cstr().as_ptr();
  if (cmd.get_create_pidfd() && support == PidfdSupport::SPAWN) {
    int pidfd = -1;
    int r = weak::pidfd_spawnp_fn().get().unwrap_unchecked()(&pidfd, program, &fa.actions, &a.attrs, argv,
                                                             env_array);
    // The library has the function but the kernel lacks the call. The cache is lowered so that
    // later spawns go straight to the fork route, which this one now takes as well.
    if (r == ENOSYS) {
      PIDFD_SUPPORTED.store(static_cast<u8>(PidfdSupport::FORK_EXEC), std::memory_order_relaxed);
      return Ok(Option<Process>(None));
    }
    KTL_TRY(cvt_nz(r));
    // Wrapped before the pid is asked for, so the descriptor is closed if that lookup fails.
    FileDesc fd = FileDesc::from_raw_fd(pidfd);
    pid_t pid = weak::pidfd_getpid_fn().get().unwrap_unchecked()(pidfd);
    if (pid == -1) {
      io::ErrorKind kind = io::Error::last_os_error().kind();
      return Err(io::Error(kind, str("pidfd_spawnp succeeded but the child's PID could not be obtained")));
    }
    return Ok(Option<Process>(Process(pid, Option<FileDesc>(std::move(fd)))));
  }
  pid_t pid = 0;
  KTL_TRY(cvt_nz(::posix_spawnp(&pid, program, &fa.actions, &a.attrs, argv, env_array)));
  return Ok(Option<Process>(Process(pid, None)));
}

// Packs waitid's separate code and status into the single word that waitpid reports, so ExitStatus
// has one format to read. Exit code 3 becomes 0x300, a kill by signal 9 becomes 9, a core dump on
// signal 11 becomes 0x8b, and a stop by signal 19 becomes 0x137f.
ExitStatus from_siginfo(const siginfo_t& info) {
  int status = info.si_status;
  switch (info.si_code) {
    case CLD_EXITED: return ExitStatus((status & 0xff) << 8);
    case CLD_KILLED: return ExitStatus(status);
    case CLD_DUMPED: return ExitStatus(status | 0x80);
    case CLD_STOPPED:
    case CLD_TRAPPED: return ExitStatus(((status & 0xff) << 8) | 0x7f);
    case CLD_CONTINUED: return ExitStatus(0xffff);
    default:
      panicking::panic("internal error: entered unreachable code: waitid() should only return the above codes");
  }
}

template <class... Args>
[[noreturn]] void assert_eq_failed(Slice<const u8> left, Slice<const u8> right,
                                   const fmt::FormatString<std::type_identity_t<Args>...>& fs, const Args&... args) {
  fmt::ArgStorage<Args...> st;
  fmt::Arguments a = fs.bind(st, args...);
  panicking::assert_failed_inner(panicking::AssertKind::Eq, &left, &fmt::detail::call_trait<fmt::Debug, Slice<const u8>>,
                                 &right, &fmt::detail::call_trait<fmt::Debug, Slice<const u8>>, &a, fs.location());
}

// The child's message ended in something other than the footer.
[[noreturn]] KTL_COLD void footer_mismatch(const u8 (&bytes)[8]) {
  Slice<const u8> all(bytes, 8);
  assert_eq_failed(Slice<const u8>(bytes + 4, 4), Slice<const u8>(CLOEXEC_MSG_FOOTER, 4),
                   "Validation on the CLOEXEC pipe failed: {:?}", all);
}

constexpr idtype_t P_PIDFD_ID = static_cast<idtype_t>(3);

}  // namespace

// ---- exit statuses ----

ExitStatusError ExitStatusError::from_raw(i32 raw, Location loc) {
  if (raw == 0) panicking::panic("<ExitStatusError as ExitStatusExt>::from_raw(0) but zero is not an error", loc);
  return ExitStatusError(raw);
}

Option<num::NonZero<i32>> ExitStatusError::code_nonzero(Location loc) const {
  Option<i32> c = ExitStatus(raw_).code();
  if (c.is_none()) return None;
  Option<num::NonZero<i32>> nz = num::NonZero<i32>::create(c.unwrap_unchecked());
  if (nz.is_none()) {
    // Only an odd raw value made through from_raw gets here.
    panicking::unwrap_failed("called `Result::unwrap()` on an `Err` value", nullptr,
                             [](const void*, fmt::Formatter& f) { return f.write_str("TryFromIntError(())"); },
                             loc);
  }
  return nz;
}

Option<i32> ExitStatusError::code(Location loc) const {
  return code_nonzero(loc).map([](num::NonZero<i32> n) { return n.get(); });
}

Result<void, ExitStatusError> exit_ok(ExitStatus s) {
  if (s.success()) return Ok();
  return Err(ExitStatusError(s.into_raw()));
}

// ---- Process ----

io::Result<void> pidfd_send_signal(const FileDesc& pidfd, int sig) {
  KTL_TRY(cvt(weak::pidfd_send_signal(pidfd.as_raw_fd(), sig, nullptr, 0)));
  return Ok();
}

io::Result<ExitStatus> pidfd_wait(const FileDesc& pidfd) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  // Retried on EINTR as the waitpid route is: an interrupted wait is no error.
  KTL_TRY(cvt_r([&] { return ::waitid(P_PIDFD_ID, static_cast<id_t>(pidfd.as_raw_fd()), &info, WEXITED); }));
  return Ok(from_siginfo(info));
}

io::Result<Option<ExitStatus>> pidfd_try_wait(const FileDesc& pidfd) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  KTL_TRY(cvt(::waitid(P_PIDFD_ID, static_cast<id_t>(pidfd.as_raw_fd()), &info, WEXITED | WNOHANG)));
  // WNOHANG makes waitid succeed even when the child is still running. The zeroed si_pid is what
  // tells the two cases apart.
  if (info.si_pid == 0) return Ok(Option<ExitStatus>(None));
  return Ok(Option<ExitStatus>(from_siginfo(info)));
}

io::Result<void> Process::send_signal(int sig) {
  // After the child has been reaped its pid may belong to another process, so a known status turns
  // the signal into a successful no-op.
  if (status_.is_some()) return Ok();
  if (pidfd_.is_some()) return pidfd_send_signal(pidfd_.unwrap_unchecked(), sig);
  KTL_TRY(cvt(::kill(pid_, sig)));
  return Ok();
}

io::Result<ExitStatus> Process::wait() {
  // A child can be reaped just once; later calls have to answer from the stored status.
  if (status_.is_some()) return Ok(status_.unwrap_unchecked());
  if (pidfd_.is_some()) {
    ExitStatus s = KTL_TRY(pidfd_wait(pidfd_.unwrap_unchecked()));
    status_ = s;
    return Ok(s);
  }
  int status = 0;
  KTL_TRY(cvt_r([&] { return ::waitpid(pid_, &status, 0); }));
  status_ = ExitStatus(status);
  return Ok(ExitStatus(status));
}

io::Result<Option<ExitStatus>> Process::try_wait() {
  if (status_.is_some()) return Ok(Option<ExitStatus>(status_.unwrap_unchecked()));
  if (pidfd_.is_some()) {
    Option<ExitStatus> s = KTL_TRY(pidfd_try_wait(pidfd_.unwrap_unchecked()));
    // None is not stored, since it means the child is still running and must be asked again.
    if (s.is_some()) status_ = s;
    return Ok(s);
  }
  int status = 0;
  pid_t r = KTL_TRY(cvt(::waitpid(pid_, &status, WNOHANG)));
  // waitpid returns 0 under WNOHANG while the child has not changed state; `status` holds nothing
  // useful then.
  if (r == 0) return Ok(Option<ExitStatus>(None));
  status_ = ExitStatus(status);
  return Ok(Option<ExitStatus>(ExitStatus(status)));
}

// ---- spawning ----

io::Result<Spawned> spawn(Command& cmd, const Stdio& default_, bool needs_stdin) {
  Option<CStringArray> env_array = cmd.capture_env();
  // Checked after capture_env because that call can set the flag too. No descriptor has been
  // opened yet.
  if (cmd.saw_nul()) return Err(io::Error(io::ConstError(NUL_FOUND_MSG)));
  auto [parent_pipes, child_pipes] = KTL_TRY(cmd.setup_io(default_, needs_stdin));
  const CStringArray* envp = env_array.is_some() ? &env_array.unwrap_unchecked() : nullptr;

  Option<Process> spawned = KTL_TRY(posix_spawn(cmd, child_pipes, envp));
  if (spawned.is_some()) return Ok(Spawned{std::move(spawned).unwrap_unchecked(), std::move(parent_pipes)});

  int sv[2] = {-1, -1};
  // SOCK_SEQPACKET keeps message boundaries, so the pidfd message and the 8-byte error report
  // arrive separately and whole. SOCK_CLOEXEC makes a successful exec close the child's end, which
  // is the success signal.
  KTL_TRY(cvt(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv)));
  FileDesc input = FileDesc::from_raw_fd(sv[0]);
  Option<FileDesc> output = FileDesc::from_raw_fd(sv[1]);

  pid_t pid;
  {
    // Taken before the fork so that the child does not copy an environment that another thread is
    // halfway through changing. The parent releases it at the end of this block.
    env::unix::EnvReadGuard guard = env::unix::env_read_lock();
    pid = ::fork();
    if (pid == 0) child_after_fork(cmd, child_pipes, envp, input.as_raw_fd(), output.unwrap_unchecked().as_raw_fd());
    if (pid == -1) {
      io::Error e = io::Error::last_os_error();
      return Err(std::move(e));
    }
  }
  // The parent must drop its copy of the child's end; otherwise the recv below would not see end
  // of file after a successful exec and would block.
  output = None;

  Option<FileDesc> pidfd = None;
  // This has to come before the loop. The pidfd message has no payload, so recv would return 0 for
  // it and the loop would take that for a successful exec.
  if (cmd.get_create_pidfd()) pidfd = recv_pidfd(input);
  Process p(pid, std::move(pidfd));

  u8 bytes[8];
  for (;;) {
    ssize_t n = ::recv(input.as_raw_fd(), bytes, sizeof bytes, 0);
    // End of file without a message: the exec closed the socket and the new program is running.
    if (n == 0) return Ok(Spawned{std::move(p), std::move(parent_pipes)});
    if (n == 8) {
      if (std::memcmp(bytes + 4, CLOEXEC_MSG_FOOTER, 4) != 0) footer_mismatch(bytes);
      // Reverses the child's big-endian packing: 0, 0, 0, 2 gives 2, which becomes the error that
      // spawn returns.
      i32 errno_ = static_cast<i32>((u32(bytes[0]) << 24) | (u32(bytes[1]) << 16) | (u32(bytes[2]) << 8) |
                                    u32(bytes[3]));
      reap_or_panic(p);
      (void)p.take_pidfd();
      return Err(io::Error::from_raw_os_error(errno_));
    }
    if (n == -1) {
      io::Error e = io::Error::last_os_error();
      if (e.is_interrupted()) continue;
      reap_or_panic(p);
      ktl::panic("the CLOEXEC pipe failed: {:?}", e);
    }
    reap_or_panic(p);
    panicking::panic("short read on the CLOEXEC pipe");
  }
}

io::Error exec(Command& cmd, const Stdio& default_) {
  Option<CStringArray> env_array = cmd.capture_env();
  if (cmd.saw_nul()) return io::Error(io::ConstError(NUL_FOUND_MSG));
  io::Result<std::pair<StdioPipes, ChildPipes>> io = cmd.setup_io(default_, true);
  if (io.is_err()) return std::move(io).unwrap_err_unchecked();
  std::pair<StdioPipes, ChildPipes> pipes = std::move(io).unwrap_unchecked();
  const CStringArray* envp = env_array.is_some() ? &env_array.unwrap_unchecked() : nullptr;
  // do_exec takes the environment lock after the pre_exec closures.
  return do_exec(cmd, pipes.second, envp);
}

// ---- reading two pipes ----

namespace {

// Reads what is there; true at end of file, false on EAGAIN.
io::Result<bool> read_available(const FileDesc& fd, Vec<u8>& into) {
  io::Result<usize> r = fd.read_to_end(into);
  if (r.is_ok()) return Ok(true);
  io::Error e = std::move(r).unwrap_err_unchecked();
  // An empty pipe is not an error here; false sends the caller back to poll.
  if (e.kind() == io::ErrorKind::WouldBlock) return Ok(false);
  return Err(std::move(e));
}

}  // namespace

// Drains both pipes side by side. Reading one to its end first could deadlock, with the child
// blocked on writing to the other, full pipe.
io::Result<void> read2(FileDesc&& p1_in, Vec<u8>& v1, FileDesc&& p2_in, Vec<u8>& v2) {
  FileDesc p1 = std::move(p1_in);
  FileDesc p2 = std::move(p2_in);
  KTL_TRY(p1.set_nonblocking(true));
  KTL_TRY(p2.set_nonblocking(true));
  pollfd fds[2] = {{p1.as_raw_fd(), POLLIN, 0}, {p2.as_raw_fd(), POLLIN, 0}};
  for (;;) {
    KTL_TRY(cvt_r([&] { return ::poll(fds, 2, -1); }));
    // A nonzero value also covers a hang-up or an error without data; the read then finds the end
    // of file or reports the error.
    if (fds[0].revents != 0) {
      if (KTL_TRY(read_available(p1, v1))) {
        // With the first pipe finished there is nothing left to alternate with, so the second goes
        // back to blocking mode and is read to its end in one call.
        KTL_TRY(p2.set_nonblocking(false));
        KTL_TRY(p2.read_to_end(v2));
        return Ok();
      }
    }
    if (fds[1].revents != 0) {
      if (KTL_TRY(read_available(p2, v2))) {
        KTL_TRY(p1.set_nonblocking(false));
        KTL_TRY(p1.read_to_end(v1));
        return Ok();
      }
    }
  }
}

u32 getpid() { return static_cast<u32>(::getpid()); }
u32 getppid() { return static_cast<u32>(::getppid()); }

PidfdSupport pidfd_support() { return static_cast<PidfdSupport>(PIDFD_SUPPORTED.load(std::memory_order_relaxed)); }

}  // namespace ktl::sys::process::unix

namespace ktl::fmt {

using sys::process::unix::ExitCode;
using sys::process::unix::ExitStatus;
using sys::process::unix::ExitStatusError;

namespace {
constexpr str SIGNAL_NAMES[32] = {
    "",            " (SIGHUP)",  " (SIGINT)",   " (SIGQUIT)",  " (SIGILL)",   " (SIGTRAP)",  " (SIGABRT)",
    " (SIGBUS)",   " (SIGFPE)",  " (SIGKILL)",  " (SIGUSR1)",  " (SIGSEGV)",  " (SIGUSR2)",  " (SIGPIPE)",
    " (SIGALRM)",  " (SIGTERM)", " (SIGSTKFLT)", " (SIGCHLD)", " (SIGCONT)",  " (SIGSTOP)",  " (SIGTSTP)",
    " (SIGTTIN)",  " (SIGTTOU)", " (SIGURG)",   " (SIGXCPU)",  " (SIGXFSZ)",  " (SIGVTALRM)", " (SIGPROF)",
    " (SIGWINCH)", " (SIGIO)",   " (SIGPWR)",   " (SIGSYS)"};
// The range test keeps the index inside the table. Numbers outside 1 to 31, such as real-time
// signals, get an empty name and are printed as a number alone.
str signal_name(i32 n) { return n >= 1 && n <= 31 ? SIGNAL_NAMES[n] : str(""); }
}  // namespace

Result Display<ExitStatus>::fmt(const ExitStatus& st, Formatter& f) {
  i32 s = st.into_raw();
  // The low seven bits select the form, and zero means a normal exit: 0x100 prints "exit status:
  // 1".
  if ((s & 0x7f) == 0) return ktl::write(f, "exit status: {}", (s >> 8) & 0xff);
  if ((s & 0x7f) != 0x7f) {
    i32 n = s & 0x7f;
    // Bit 0x80 marks a core dump: 0x8b is signal 11 plus that bit and prints "signal: 11 (SIGSEGV)
    // (core dumped)".
    return ktl::write(f, "signal: {}{}{}", n, signal_name(n), (s & 0x80) != 0 ? str(" (core dumped)") : str(""));
  }
  // Here the low seven bits are all set. 0x137f has 0x7f as its low byte and prints a stop by 19
  // (SIGSTOP), while 0xffff has 0xff there and falls through to the continued case.
  if ((s & 0xff) == 0x7f) {
    i32 n = (s >> 8) & 0xff;
    return ktl::write(f, "stopped (not terminated) by signal: {}{}", n, signal_name(n));
  }
  if (s == 0xffff) return f.write_str("continued (WIFCONTINUED)");
  return ktl::write(f, "unrecognised wait status: {} {:#x}", s, s);
}

Result Debug<ExitStatus>::fmt(const ExitStatus& s, Formatter& f) {
  i32 raw = s.into_raw();
  return f.debug_tuple_field1_finish("unix_wait_status", raw);
}

Result Display<ExitStatusError>::fmt(const ExitStatusError& e, Formatter& f) {
  return ktl::write(f, "process exited unsuccessfully: {}", e.into_status());
}

Result Debug<ExitStatusError>::fmt(const ExitStatusError& e, Formatter& f) {
  // Prints the same tuple name and raw word as ExitStatus, so the debug forms of the two look
  // alike.
  i32 raw = e.into_status().into_raw();
  return f.debug_tuple_field1_finish("unix_wait_status", raw);
}

Result Debug<ExitCode>::fmt(const ExitCode& c, Formatter& f) {
  u8 code = static_cast<u8>(c.as_i32());
  return f.debug_tuple_field1_finish("unix_exit_status", code);
}

}  // namespace ktl::fmt
