#include "ktl/system/process.hpp"

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/system/fs.hpp"
#include "ktl/system/rt/rt.hpp"

namespace ktl::process {

namespace {

namespace sp = sys::process::unix;

inline constexpr io::SimpleMessage NO_PIDFD_MSG{io::ErrorKind::Uncategorized, "no pidfd was created."};

}  // namespace

Stdio Stdio::from(fs::File&& f) { return from(std::move(f).into_owned_fd()); }

Result<void, ExitStatusError> ExitStatus::exit_ok() const {
  Result<void, sp::ExitStatusError> r = sp::exit_ok(inner_);
  if (r.is_ok()) return Ok();
  // The unchecked unwrap relies on the is_ok return just above; the unchecked unwraps in the other
  // methods likewise depend on a test made before them.
  return Err(ExitStatusError(std::move(r).unwrap_err_unchecked()));
}

void ExitCode::exit_process() const { process::exit(inner_.as_i32()); }

Result<Output, ExitStatusError> Output::exit_ok() && {
  Result<void, ExitStatusError> r = status.exit_ok();
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  return Ok(std::move(*this));
}

io::Result<ExitStatus> PidFd::wait() const {
  sp::ExitStatus s = KTL_TRY(sp::pidfd_wait(fd_));
  return Ok(ExitStatus(s));
}

// Keeps two outcomes apart: an error means the query itself failed, while Ok with none means there
// is no status yet.
io::Result<Option<ExitStatus>> PidFd::try_wait() const {
  Option<sp::ExitStatus> s = KTL_TRY(sp::pidfd_try_wait(fd_));
  return Ok(s.map([](sp::ExitStatus x) { return ExitStatus(x); }));
}

// A stream that was not piped has no entry in pipes, so its member stays none.
Child::Child(sp::Process&& handle, sp::StdioPipes&& pipes) : handle_(std::move(handle)) {
  if (pipes.stdin_.is_some()) stdin = ChildStdin(std::move(pipes.stdin_).unwrap_unchecked());
  if (pipes.stdout_.is_some()) stdout = ChildStdout(std::move(pipes.stdout_).unwrap_unchecked());
  if (pipes.stderr_.is_some()) stderr = ChildStderr(std::move(pipes.stderr_).unwrap_unchecked());
}

io::Result<ExitStatus> Child::wait() {
  stdin = None;
  // Nothing here reads stdout or stderr: a child that fills a piped one blocks in its write, and
  // this wait lasts until the pipe is drained elsewhere. wait_with_output does that draining.
  sp::ExitStatus s = KTL_TRY(handle_.wait());
  return Ok(ExitStatus(s));
}

// Unlike wait, this leaves stdin open, so the caller can poll and keep writing.
io::Result<Option<ExitStatus>> Child::try_wait() {
  Option<sp::ExitStatus> s = KTL_TRY(handle_.try_wait());
  return Ok(s.map([](sp::ExitStatus x) { return ExitStatus(x); }));
}

io::Result<Output> Child::wait_with_output() && {
  stdin = None;
  Vec<u8> out;
  Vec<u8> err;
  Option<ChildStdout> o = stdout.take();
  Option<ChildStderr> e = stderr.take();
  // With both piped, reading one to its end first could deadlock: the child may be blocked on the
  // other, full pipe and never close the first.
  if (o.is_some() && e.is_some()) {
    sp::read2(std::move(o).unwrap_unchecked().into_inner(), out, std::move(e).unwrap_unchecked().into_inner(), err)
        .unwrap();
  } else if (o.is_some()) {
    (void)o.unwrap_unchecked().read_to_end(out).unwrap();
  } else if (e.is_some()) {
    (void)e.unwrap_unchecked().read_to_end(err).unwrap();
  }
  // Closes a read end that was drained through o or e before waiting.
  o = None;
  e = None;
  sp::ExitStatus s = KTL_TRY(handle_.wait());
  return Ok(Output{ExitStatus(s), std::move(out), std::move(err)});
}

io::Result<os::fd::BorrowedFd> Child::pidfd() const {
  if (handle_.pidfd().is_none()) return Err(io::Error(io::ConstError(NO_PIDFD_MSG)));
  return Ok(handle_.pidfd().unwrap_unchecked().as_fd());
}

Result<PidFd, Child> Child::into_pidfd() && {
  if (handle_.pidfd().is_none()) return Err(std::move(*this));
  // The descriptor must be taken out before the move below; otherwise it would go down with the
  // dropped child.
  PidFd fd(handle_.take_pidfd().unwrap_unchecked());
  Child dropped = std::move(*this);  // closes the pipe ends
  return Ok(std::move(fd));
}

// The unread arguments are the half-open range from front_ to back_, and both ends consume it.
// With front_ 1 and back_ 3, next reads index 1, next_back reads index 2, and then both return
// none. The argument array is only pointed to, so the Command must outlive this iterator.
Option<ffi::OsStr> CommandArgs::next() {
  if (front_ == back_) return None;
  return ffi::OsStr::from_bytes(argv_->get(front_++).to_bytes());
}
Option<ffi::OsStr> CommandArgs::next_back() {
  if (front_ == back_) return None;
  return ffi::OsStr::from_bytes(argv_->get(--back_).to_bytes());
}

io::Result<Child> Command::spawn() {
  sp::Stdio def = sp::Stdio::inherit();
  sp::Spawned s = KTL_TRY(sp::spawn(inner_, def, true));
  return Ok(Child(std::move(s.process), std::move(s.pipes)));
}

io::Result<Output> Command::output() {
  // Piping unset stdout and stderr is what gives wait_with_output something to collect. The false
  // argument below, where spawn and status pass true, goes with unset stdin being /dev/null
  // instead of a pipe.
  sp::Stdio def = sp::Stdio::make_pipe();
  sp::Spawned s = KTL_TRY(sp::spawn(inner_, def, false));
  return Child(std::move(s.process), std::move(s.pipes)).wait_with_output();
}

io::Result<ExitStatus> Command::status() {
  sp::Stdio def = sp::Stdio::inherit();
  sp::Spawned s = KTL_TRY(sp::spawn(inner_, def, true));
  // Matters when the caller set stdin to piped: no one can write to that end here, and a child
  // reading to end of file would never finish.
  s.pipes.stdin_ = None;
  sp::ExitStatus st = KTL_TRY(s.process.wait());
  return Ok(ExitStatus(st));
}

io::Error Command::exec() {
  sp::Stdio def = sp::Stdio::inherit();
  return sp::exec(inner_, def);
}

CommandEnvs Command::get_envs() const {
  const sp::EnvChanges& vars = inner_.env().vars();
  // The list is built in full now, so variables added to the command later do not appear in it.
  Vec<CommandEnvEntry> items = Vec<CommandEnvEntry>::with_capacity(vars.len());
  for (auto&& [k, v] : vars.iter()) {
    Option<ffi::OsStr> value = None;
    if (v.is_some()) value = v.unwrap_unchecked().as_os_str();
    items.push(CommandEnvEntry{k.as_os_str(), value});
  }
  return CommandEnvs(std::move(items));
}

Option<path::Path> Command::get_current_dir() const {
  Option<ffi::CStr> cwd = inner_.get_cwd();
  if (cwd.is_none()) return None;
  return path::Path(ffi::OsStr::from_bytes(cwd.unwrap_unchecked().to_bytes()));
}

u32 id() { return sys::process::unix::getpid(); }
u32 parent_id() { return sys::process::unix::getppid(); }

}  // namespace ktl::process

namespace ktl::fmt {

using namespace ktl::process;

Result Debug<process::Stdio>::fmt(const process::Stdio&, Formatter& f) {
  return f.debug_struct("Stdio").finish_non_exhaustive();
}
Result Debug<ChildStdin>::fmt(const ChildStdin&, Formatter& f) {
  return f.debug_struct("ChildStdin").finish_non_exhaustive();
}
Result Debug<ChildStdout>::fmt(const ChildStdout&, Formatter& f) {
  return f.debug_struct("ChildStdout").finish_non_exhaustive();
}
Result Debug<ChildStderr>::fmt(const ChildStderr&, Formatter& f) {
  return f.debug_struct("ChildStderr").finish_non_exhaustive();
}
Result Debug<PidFd>::fmt(const PidFd& p, Formatter& f) { return f.debug_tuple_field1_finish("PidFd", p.as_inner()); }
// The process handle is not printed, and the non-exhaustive ending marks the omission.
Result Debug<Child>::fmt(const Child& c, Formatter& f) {
  return f.debug_struct("Child")
      .field("stdin", c.stdin)
      .field("stdout", c.stdout)
      .field("stderr", c.stderr)
      .finish_non_exhaustive();
}
Result Display<process::ExitStatus>::fmt(const process::ExitStatus& s, Formatter& f) {
  return Display<sys::process::unix::ExitStatus>::fmt(s.as_inner(), f);
}
Result Debug<process::ExitStatus>::fmt(const process::ExitStatus& s, Formatter& f) {
  return f.debug_tuple_field1_finish("ExitStatus", s.as_inner());
}
Result Display<process::ExitStatusError>::fmt(const process::ExitStatusError& e, Formatter& f) {
  return Display<sys::process::unix::ExitStatusError>::fmt(e.as_inner(), f);
}
Result Debug<process::ExitStatusError>::fmt(const process::ExitStatusError& e, Formatter& f) {
  return f.debug_tuple_field1_finish("ExitStatusError", e.as_inner());
}
Result Debug<ExitCode>::fmt(const ExitCode& c, Formatter& f) {
  return f.debug_tuple_field1_finish("ExitCode", c.as_inner());
}

namespace {
// Text when the bytes are UTF-8, the byte list otherwise.
struct BytesOrText {
  // Borrowed: the Vec has to live until formatting ends.
  const Vec<u8>* bytes;
};
}  // namespace

// This specialization has to stand before Debug<Output>::fmt, which is the first to use it.
template <>
struct Debug<BytesOrText> {
  static Result fmt(const BytesOrText& b, Formatter& f) {
    // The whole buffer is judged at once: the bytes 0x68 0x69 print as "hi", but a single 0xff
    // anywhere turns all of it into a byte list.
    ktl::Result<str, Utf8Error> s = str::from_utf8(b.bytes->as_slice());
    if (s.is_ok()) return Debug<str>::fmt(s.ok_ref(), f);
    return Debug<Vec<u8>>::fmt(*b.bytes, f);
  }
};

Result Debug<Output>::fmt(const Output& o, Formatter& f) {
  return f.debug_struct_field3_finish("Output", "status", o.status, "stdout", BytesOrText{&o.stdout}, "stderr",
                                      BytesOrText{&o.stderr});
}

Result Debug<CommandArgs>::fmt(const CommandArgs& a, Formatter& f) {
  DebugList l = f.debug_list();
  // Walks the range by index instead of calling next, so printing consumes nothing.
  for (usize i = a.front_; i < a.back_; ++i) l.entry(a.argv_->get(i));
  return l.finish();
}

namespace {
struct EnvsRemaining {
  Slice<const CommandEnvEntry> items;
};
}  // namespace

template <>
struct Debug<CommandEnvEntry> {
  static Result fmt(const CommandEnvEntry& e, Formatter& f) {
    return f.debug_tuple_field2_finish("", e.key, e.value);
  }
};
template <>
struct Debug<EnvsRemaining> {
  static Result fmt(const EnvsRemaining& r, Formatter& f) { return f.debug_list().entries(r.items).finish(); }
};

Result Debug<CommandEnvs>::fmt(const CommandEnvs& e, Formatter& f) {
  // Skips the entries next has already handed out: with 3 items and front_ 1, the slice starts at
  // item 1 and has length 2. As next stops at the length, front_ cannot pass it and the
  // subtraction cannot wrap.
  EnvsRemaining rest{Slice<const CommandEnvEntry>(e.items_.as_ptr() + e.front_, e.items_.len() - e.front_)};
  return f.debug_struct_field1_finish("CommandEnvs", "iter", rest);
}

Result Debug<process::Command>::fmt(const process::Command& c, Formatter& f) {
  return Debug<sys::process::unix::Command>::fmt(c.as_inner(), f);
}

}  // namespace ktl::fmt

namespace ktl::process {

io::Result<void> Child::send_signal(int sig) { return handle_.send_signal(sig); }
io::Result<usize> ChildOutputPipe::read(Slice<u8> buf) { return fd_.read(buf); }
io::Result<usize> ChildOutputPipe::read_vectored(Slice<io::IoSliceMut> bufs) {
  return fd_.read_vectored(bufs);
}
io::Result<usize> ChildOutputPipe::read_to_end(Vec<u8>& buf) { return fd_.read_to_end(buf); }
io::Result<void> ChildOutputPipe::read_buf(io::BorrowedCursor cursor) { return fd_.read_buf(cursor); }
io::Result<usize> ChildStdin::write(Slice<const u8> buf) { return fd_.write(buf); }
io::Result<usize> ChildStdin::write_vectored(Slice<const io::IoSlice> bufs) {
  return fd_.write_vectored(bufs);
}
Command& Command::env_clear() {
  inner_.env_mut().clear();
  return *this;
}
ExitStatusError ExitStatusError::from_raw(i32 raw, Location loc) {
  return ExitStatusError(sys::process::unix::ExitStatusError::from_raw(raw, loc));
}
Option<i32> ExitStatusError::code(Location loc) const { return inner_.code(loc); }
Option<num::NonZero<i32>> ExitStatusError::code_nonzero(Location loc) const {
  return inner_.code_nonzero(loc);
}
io::Result<void> PidFd::kill() const { return sys::process::unix::pidfd_send_signal(fd_, 9); }
Command::Command(ffi::OsStr program, Os) : inner_(program) {}
Command::Command(Command&&) noexcept = default;
Command::~Command() = default;
Command& Command::arg_os(ffi::OsStr a) {
  inner_.arg(a);
  return *this;
}
Command& Command::arg0_os(ffi::OsStr a) {
  inner_.set_arg_0(a);
  return *this;
}
Command& Command::env_os(ffi::OsStr key, ffi::OsStr value) {
  inner_.env_mut().set(key, value);
  return *this;
}
Command& Command::env_remove_os(ffi::OsStr key) {
  inner_.env_mut().remove(key);
  return *this;
}
Command& Command::current_dir_os(ffi::OsStr dir) {
  inner_.cwd(dir);
  return *this;
}
Command& Command::chroot_os(ffi::OsStr dir) {
  inner_.chroot(dir);
  return *this;
}
Command& Command::pre_exec_boxed(Box<sys::process::unix::PreExec> f) {
  inner_.pre_exec(std::move(f));
  return *this;
}
Command& Command::uid(u32 id) {
  inner_.uid(id);
  return *this;
}
Command& Command::gid(u32 id) {
  inner_.gid(id);
  return *this;
}
Command& Command::groups(Slice<const u32> list) {
  inner_.groups(list);
  return *this;
}
Command& Command::process_group(i32 pgroup) {
  inner_.pgroup(pgroup);
  return *this;
}
Command& Command::setsid(bool on) {
  inner_.setsid(on);
  return *this;
}
Command& Command::create_pidfd(bool on) {
  inner_.create_pidfd(on);
  return *this;
}
Command& Command::stdin(Stdio&& s) {
  inner_.set_stdin(std::move(s).into_inner());
  return *this;
}
Command& Command::stdout(Stdio&& s) {
  inner_.set_stdout(std::move(s).into_inner());
  return *this;
}
Command& Command::stderr(Stdio&& s) {
  inner_.set_stderr(std::move(s).into_inner());
  return *this;
}
ffi::OsStr Command::get_program() const {
  return ffi::OsStr::from_bytes(inner_.get_program_cstr().to_bytes());
}
CommandArgs Command::get_args() const { return CommandArgs(&inner_.get_argv(), 1, inner_.get_argv().len()); }

}  // namespace ktl::process
