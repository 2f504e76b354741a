// Spawning real programs on both routes (posix_spawnp and fork + exec),
// their streams, errors, descriptors and children left behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/fs.hpp"
#include "ktl/system/process.hpp"
#include "tests/support/child.hpp"

using ktl::process::Child;
using ktl::process::Command;
using ktl::process::Output;
using ktl::process::Stdio;
namespace sp = ktl::sys::process::unix;

namespace {

// Starts real processes and checks that posix_spawnp and fork followed by exec behave alike. Most
// tests loop over both routes and build the child through one helper, so the same expectations
// apply to each. The helper program's first argument selects what it does, often a report on
// stdout about its arguments, environment or descriptors, which the parent compares as text.
// Failures before the program runs must come back as io errors from spawn. Some checks look at the
// descriptors and children of this whole process, so whatever a test leaves open or unreaped can
// disturb later ones.
const std::string CHILD = std::string(KTL_PROGRAMS_DIR) + "/proc_child";

// Fork forces the fork route: a pre_exec closure cannot go through
// posix_spawnp. Spawn leaves the command as posix_spawnp can take it.
enum class Route { Spawn, Fork };
const Route ROUTES[] = {Route::Spawn, Route::Fork};
const char* name(Route r) { return r == Route::Spawn ? "posix_spawnp" : "fork"; }

// The closure succeeds at once, so it changes the route and nothing that the program itself can
// observe. The command is returned unfinished, and callers go on to add streams, environment or
// identity.
Command child(Route r, std::initializer_list<const char*> args) {
  Command c(CHILD);
  for (const char* a : args) c.arg(a);
  if (r == Route::Fork) c.pre_exec([] { return ktl::io::Result<void>(ktl::Ok()); });
  return c;
}

std::string text(const ktl::Vec<ktl::u8>& v) { return std::string(reinterpret_cast<const char*>(v.as_ptr()), v.len()); }
template <class T>
std::string dbg(const T& v) {
  return std::string(ktl::format("{:?}", v));
}

std::set<int> open_fds() {
  std::set<int> fds;
  DIR* d = ::opendir("/proc/self/fd");
  // Reading the directory opens a descriptor that is listed in it as well. It is left out because
  // it is closed again before the set is returned.
  int own = ::dirfd(d);
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) fds.insert(std::atoi(e->d_name));
  ::closedir(d);
  return fds;
}

// What a child may legitimately see besides 0-2: descriptors this test
// process inherited without close-on-exec.
std::set<int> inheritable_fds() {
  std::set<int> out;
  for (int fd : open_fds())
    if (fd > 2 && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) out.insert(fd);
  return out;
}

// True when this process has no child left to reap (nor a running one).
bool no_children() {
  int st;
  // With WNOHANG a running child gives 0 instead of blocking the test, and that counts as a child
  // left over.
  return ::waitpid(-1, &st, WNOHANG) == -1 && errno == ECHILD;
}

TEST(Spawn, StatusAndOutputOnBothRoutes) {
  for (Route r : ROUTES) {
    SCOPED_TRACE(name(r));
    EXPECT_EQ(child(r, {"exit", "7"}).status().unwrap().code(), ktl::Some(7));
    // No shell is involved, so "a b" arrives as one argument and prints on one line. arg0 replaces
    // only the name the program sees for itself; the file that runs is still CHILD.
    Output o = child(r, {"argv", "a b", "c"}).arg0("zeroth").output().unwrap();
    EXPECT_TRUE(o.status.success());
    EXPECT_EQ(text(o.stdout), "zeroth\nargv\na b\nc\n");
    Command sh("/bin/sh");
    // The shell is not built by the helper, so the closure that forces the fork route is added by
    // hand.
    if (r == Route::Fork) sh.pre_exec([] { return ktl::io::Result<void>(ktl::Ok()); });
    Output e = sh.arg("-c").arg("echo out; echo err >&2; exit 3").output().unwrap();
    EXPECT_EQ(text(e.stdout), "out\n");
    EXPECT_EQ(text(e.stderr), "err\n");
    EXPECT_EQ(e.status.code(), ktl::Some(3));
  }
  EXPECT_TRUE(no_children());
}

TEST(Spawn, MissingProgramIsNotFoundWithoutZombie) {
  for (Route r : ROUTES) {
    for (const char* program : {"/nonexistent/prog", "ktl-no-such-program"}) {
      SCOPED_TRACE(std::string(name(r)) + " " + program);
      Command c(program);
      // A search path every user can read: a directory of the inherited
      // PATH that this user cannot search turns ENOENT into EACCES.
      c.env("PATH", "/usr/bin:/bin");
      if (r == Route::Fork) c.pre_exec([] { return ktl::io::Result<void>(ktl::Ok()); });
      ktl::io::Result<Child> s = c.spawn();
      ASSERT_TRUE(s.is_err());
      EXPECT_EQ(s.unwrap_err().raw_os_error(), ktl::Some(ENOENT));
      EXPECT_TRUE(no_children());
    }
  }
}

TEST(Spawn, NulInAnyStringFailsAtSpawn) {
  std::string nul("x\0y", 3);
  for (Route r : ROUTES) {
    SCOPED_TRACE(name(r));
    // The NUL sits in an argument, in a variable's name and in a variable's value, one place per
    // command, so that no case can hide another.
    Command a = child(r, {"exit", "0"});
    a.arg(std::string_view(nul));
    Command k = child(r, {"exit", "0"});
    k.env(std::string_view(nul), "v");
    Command v = child(r, {"exit", "0"});
    v.env("K", std::string_view(nul));
    for (Command* c : {&a, &k, &v}) {
      auto s = c->spawn();
      ASSERT_TRUE(s.is_err());
      EXPECT_EQ(s.unwrap_err().kind(), ktl::io::ErrorKind::InvalidInput);
      EXPECT_EQ(dbg(s.unwrap_err()), R"(Error { kind: InvalidInput, message: "nul byte found in provided data" })");
    }
  }
  EXPECT_TRUE(no_children());
}

TEST(Spawn, PreExecErrorsAndOrder) {
  // The closure's OS error comes back; a closure error without an OS
  // number reports EINVAL. The child has been reaped in both cases.
  auto e = Command(CHILD).arg("exit").arg("0").pre_exec([] {
    return ktl::io::Result<void>(ktl::Err(ktl::io::Error::from_raw_os_error(EACCES)));
  }).spawn();
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(e.unwrap_err().raw_os_error(), ktl::Some(EACCES));
  auto k = Command(CHILD).arg("exit").arg("0").pre_exec([] {
    return ktl::io::Result<void>(ktl::Err(ktl::io::Error(ktl::io::ErrorKind::Other)));
  }).spawn();
  ASSERT_TRUE(k.is_err());
  EXPECT_EQ(k.unwrap_err().raw_os_error(), ktl::Some(EINVAL));
  EXPECT_TRUE(no_children());

  // Closures run in order in the child, after the streams are in place.
  Output o = Command(CHILD)
                 .arg("argv")
                 .pre_exec([] { return ktl::io::Result<void>(::write(1, "1", 1) == 1 ? ktl::Ok() : ktl::Ok()); })
                 .pre_exec([] { return ktl::io::Result<void>(::write(1, "2", 1) == 1 ? ktl::Ok() : ktl::Ok()); })
                 .output()
                 .unwrap();
  // The digits come first because the closures write straight to descriptor 1 before exec. The
  // program's own output then begins with its zeroth argument, which is its path.
  EXPECT_EQ(text(o.stdout), "12" + CHILD + "\nargv\n");
}

TEST(Spawn, EnvironmentChangesReachTheChild) {
  ::setenv("KTL_SPAWN_KEEP", "kept", 1);
  ::setenv("KTL_SPAWN_DROP", "dropped", 1);
  for (Route r : ROUTES) {
    SCOPED_TRACE(name(r));
    Output o = child(r, {"env", "KTL_SPAWN_KEEP", "KTL_SPAWN_DROP", "KTL_SPAWN_NEW"})
                   .env_remove("KTL_SPAWN_DROP")
                   .env("KTL_SPAWN_NEW", "new")
                   .output()
                   .unwrap();
    // The dropped variable is still set in the parent, so "<unset>" shows that the removal took
    // effect for the child alone.
    EXPECT_EQ(text(o.stdout), "kept\n<unset>\nnew\n");
    Output c = child(r, {"env", "KTL_SPAWN_KEEP", "K"}).env_clear().env("K", "only").output().unwrap();
    EXPECT_EQ(text(c.stdout), "<unset>\nonly\n");
  }
  ::unsetenv("KTL_SPAWN_KEEP");
  ::unsetenv("KTL_SPAWN_DROP");

  // A bare program name is searched in the child's new PATH.
  Output found = Command("proc_child").env_clear().env("PATH", KTL_PROGRAMS_DIR).arg("exit").arg("4").output().unwrap();
  EXPECT_EQ(found.status.code(), ktl::Some(4));
  auto missing = Command("proc_child").env("PATH", "/nonexistent").arg("exit").arg("0").spawn();
  ASSERT_TRUE(missing.is_err());
  EXPECT_EQ(missing.unwrap_err().raw_os_error(), ktl::Some(ENOENT));
  EXPECT_TRUE(no_children());
}

// A name set twice (A=1, then A=2): the parent's var("A") sees the first
// entry, and so does every child, whether its command changes the
// environment or not.
TEST(Spawn, DuplicatedVariableKeepsTheEntryTheParentSees) {
  auto r = ktl_test::run_program("proc_spawner", {"dup-env"}, {"A=1", "A=2"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "parent: 1\nchanged: 1\nremoved: 1\ninherited: 1\n");
  EXPECT_EQ(r.err, "");
}

// A pre_exec closure that reads and changes the environment runs in the
// child's copy, on both the spawn and the exec routes, while another thread
// of the parent keeps taking the environment lock for writing.
TEST(Spawn, PreExecMayUseTheEnvironment) {
  auto s = ktl_test::run_program("proc_spawner", {"pre-exec-env"});
  EXPECT_EQ(s.exit_code, 0) << s.err;
  EXPECT_EQ(s.out, "last: set in the child\n<unset>\nparent: 0 1\n");
  EXPECT_EQ(s.err, "");
  auto e = ktl_test::run_program("proc_spawner", {"exec-pre-exec-env"});
  EXPECT_EQ(e.exit_code, 0) << e.err;
  EXPECT_EQ(e.out, "set in the child\n<unset>\n");
  EXPECT_EQ(e.err, "");
}

TEST(Spawn, OnlyTheStandardStreamsReachTheChild) {
  std::set<int> allowed = {0, 1, 2};
  // Gathered before the pipe below is opened, so descriptors that came from whatever started the
  // tests are tolerated, while a new one seen in a child counts as a leak.
  for (int fd : inheritable_fds()) allowed.insert(fd);
  // A few descriptors of our own that must not leak.
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  for (Route r : ROUTES) {
    // Asking for a pidfd gives the parent one more descriptor to keep out of the child, so both
    // settings are tried on each route.
    for (bool pidfd : {false, true}) {
      SCOPED_TRACE(std::string(name(r)) + (pidfd ? " pidfd" : ""));
      Output o = child(r, {"fds"}).stdin(Stdio::piped()).create_pidfd(pidfd).output().unwrap();
      std::istringstream in(text(o.stdout));
      std::set<int> seen;
      for (int fd; in >> fd;) seen.insert(fd);
      // Without this check an empty report would pass, since the loop below would have nothing to
      // reject.
      EXPECT_TRUE(seen.count(0) && seen.count(1) && seen.count(2)) << text(o.stdout);
      for (int fd : seen) EXPECT_TRUE(allowed.count(fd)) << "descriptor " << fd << " leaked: " << text(o.stdout);
    }
  }
  ::close(p[0]);
  ::close(p[1]);
}

TEST(Spawn, NoDescriptorLeaksInTheParent) {
  std::set<int> before = open_fds();
  // Repeating the work lets even a single descriptor lost per round add up. Successful runs, with
  // and without a pidfd, and failing spawns are mixed because each takes a different clean-up
  // path.
  for (int i = 0; i < 20; ++i) {
    for (Route r : ROUTES) {
      (void)child(r, {"exit", "0"}).stdin(Stdio::piped()).create_pidfd(i % 2 == 0).output().unwrap();
      Child c = child(r, {"count"}).stdin(Stdio::piped()).stdout(Stdio::null()).spawn().unwrap();
      (void)c.wait().unwrap();
      (void)Command("/nonexistent").spawn();
    }
  }
  EXPECT_EQ(open_fds(), before);
  EXPECT_TRUE(no_children());
}

TEST(Spawn, DirectoriesAndSessions) {
  for (Route r : ROUTES) {
    SCOPED_TRACE(name(r));
    EXPECT_EQ(text(child(r, {"cwd"}).current_dir("/tmp").output().unwrap().stdout), "/tmp\n");
    auto bad = child(r, {"cwd"}).current_dir("/nonexistent-dir").spawn();
    ASSERT_TRUE(bad.is_err());
    // The directory is missing but the program exists, so this ENOENT comes from the change of
    // directory and must stop the child from running.
    EXPECT_EQ(bad.unwrap_err().raw_os_error(), ktl::Some(ENOENT));
    // The first number tells whether the child leads its process group and the second whether it
    // leads its session. process_group(0) makes it the leader of a new group only, while setsid
    // makes it the leader of both.
    EXPECT_EQ(text(child(r, {"session"}).output().unwrap().stdout), "0 0\n");
    EXPECT_EQ(text(child(r, {"session"}).process_group(0).output().unwrap().stdout), "1 0\n");
    EXPECT_EQ(text(child(r, {"session"}).setsid(true).output().unwrap().stdout), "1 1\n");
  }
  EXPECT_TRUE(no_children());
}

TEST(Spawn, SigpipeIsResetInTheChild) {
  // An ignored signal stays ignored across exec, so without a reset the child would inherit this
  // setting. The previous handler is kept and put back for the tests that follow.
  sighandler_t old = ::signal(SIGPIPE, SIG_IGN);
  for (Route r : ROUTES) {
    SCOPED_TRACE(name(r));
    EXPECT_EQ(text(child(r, {"sigpipe"}).output().unwrap().stdout), "default\n");
  }
  ::signal(SIGPIPE, old);
}

// A copy of the child, and of the libktl.so it may load, in a directory
// every user can reach: the build tree may sit inside a private (0700)
// directory, where a child running as another user could not start.
class PublicChild {
 public:
  PublicChild() {
    char tmpl[] = "/tmp/ktl-child-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    std::string exe = dir_ + "/proc_child", lib = dir_ + "/libktl.so.0";
    std::string built_lib = std::string(KTL_PROGRAMS_DIR) + "/../libktl.so.0";
    std::error_code ec;
    std::filesystem::copy_file(CHILD, exe, ec);
    if (!ec && std::filesystem::exists(built_lib)) std::filesystem::copy_file(built_lib, lib, ec);
    if (ec || ::chmod(dir_.c_str(), 0755) != 0 || ::chmod(exe.c_str(), 0755) != 0) return;
    if (std::filesystem::exists(lib) && ::chmod(lib.c_str(), 0755) != 0) return;
    exe_ = exe;
  }
  ~PublicChild() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // The copy's path, or empty when none could be made.
  const std::string& path() const { return exe_; }
  // The command for the copy; the library beside it wins over the build
  // tree's runpath, which the other user may not be able to search.
  Command command() const {
    Command c(exe_);
    c.env("LD_LIBRARY_PATH", dir_);
    return c;
  }

 private:
  std::string dir_, exe_;
};

TEST(Spawn, IdentitiesAndRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  PublicChild copy;
  if (copy.path().empty()) GTEST_SKIP() << "no world-readable copy of the child could be made under /tmp";
  // /tmp may be mounted noexec; then no other user can run the child.
  auto probe = copy.command().arg("ids").uid(65534).gid(65534).output();
  if (probe.is_err() && probe.err_ref().kind() == ktl::io::ErrorKind::PermissionDenied)
    GTEST_SKIP() << "uid 65534 cannot execute " << copy.path();
  // Without groups, uid drops the supplementary groups.
  ASSERT_TRUE(probe.is_ok());
  ktl::process::Output ids = std::move(probe).unwrap();
  EXPECT_EQ(text(ids.stdout), "65534 65534\n") << text(ids.stderr);
  ktl::u32 groups[] = {65534, 100};
  ktl::process::Output grouped =
      copy.command().arg("ids").groups(ktl::Slice<const ktl::u32>(groups, 2)).gid(100).uid(65534).output().unwrap();
  EXPECT_EQ(text(grouped.stdout), "65534 100 100 65534\n") << text(grouped.stderr);  // the kernel sorts the groups
  // chroot without current_dir starts the child at the new root.
  ASSERT_EQ(::chdir("/tmp"), 0);
  EXPECT_EQ(text(Command(CHILD).arg("cwd").chroot("/").output().unwrap().stdout), "/\n");
}

TEST(Spawn, OutputGivesNullStdinAndStdioFromDescriptors) {
  for (Route r : ROUTES) {
    SCOPED_TRACE(name(r));
    // The count is 0 because stdin is at end of file from the start; an inherited terminal could
    // leave the child waiting for input.
    EXPECT_EQ(text(child(r, {"count"}).output().unwrap().stdout), "0\n");
    // A pipe end of one child as the stdin of the next.
    Child first = child(r, {"argv", "x"}).stdout(Stdio::piped()).spawn().unwrap();
    // take moves the read end out of the first child, and the second command then owns it. The
    // count is the length of the path plus 8, for the newline, "argv", newline, "x" and newline.
    Output second = child(r, {"count"}).stdin(Stdio::from(first.stdout.take().unwrap())).output().unwrap();
    EXPECT_EQ(text(second.stdout), std::to_string(CHILD.size() + std::string("\nargv\nx\n").size()) + "\n");
    EXPECT_TRUE(first.wait().unwrap().success());
    // The parent's own stderr (a descriptor below 3, duplicated for the
    // child) as the child's stdout; stderr points at a pipe meanwhile.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // Keeps the real stderr reachable while descriptor 2 stands for the write end of the pipe.
    int saved = ::dup(2);
    ::dup2(p[1], 2);
    ::close(p[1]);
    // Descriptors 0 to 2 are overwritten as the child's streams are put in place, so a source
    // among them has to be copied first or it could be lost.
    ktl::process::ExitStatus st =
        child(r, {"argv"}).stdout(Stdio::from_static(ktl::os::fd::BorrowedFd::borrow_raw(2))).status().unwrap();
    ::dup2(saved, 2);
    ::close(saved);
    char buf[256];
    // status has already waited for the child, so its text is in the pipe and this read does not
    // have to wait for it.
    ssize_t n = ::read(p[0], buf, sizeof buf);
    ::close(p[0]);
    EXPECT_TRUE(st.success());
    // A failed read gives -1, which would turn into a huge length if it were passed to the string
    // constructor.
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), CHILD + "\nargv\n");
  }
  EXPECT_TRUE(no_children());
}

// In the child, before exec: writes `bytes` to the error channel (the only
// sequenced-packet socket among its descriptors) and leaves.
template <int N>
void forge_channel_message(const char (&bytes)[N]) {
  // The scan starts above the standard streams. getsockopt fails for closed numbers and for
  // descriptors that are not sockets, so those are passed over.
  for (int fd = 3; fd < 1024; ++fd) {
    int type = 0;
    socklen_t len = sizeof type;
    // The message is sent with N - 1 bytes, which drops the literal's closing NUL but keeps any
    // NUL inside it. _exit then leaves without running the exit handlers copied from the parent.
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_SEQPACKET) {
      (void)::send(fd, bytes, N - 1, 0);
      ::_exit(0);
    }
  }
  ::_exit(2);
}

TEST(Spawn, BrokenErrorChannelMessagesPanic) {
  // The panic is raised in the process that called spawn, which the death test has forked off, so
  // the test program survives. The last four bytes of the message are checked: "XXXX" is 88 four
  // times, while 78, 79, 69, 88 spells "NOEX".
  EXPECT_DEATH((void)Command(CHILD).pre_exec([] {
    forge_channel_message("\0\0\0\x02XXXX");
    return ktl::io::Result<void>(ktl::Ok());
  }).spawn(),
               "assertion `left == right` failed: Validation on the CLOEXEC pipe failed: \\[0, 0, 0, 2, 88, 88, 88, 88\\]\n"
               "  left: \\[88, 88, 88, 88\\]\n right: \\[78, 79, 69, 88\\]");
  // A sequenced-packet socket keeps message boundaries, so these three bytes arrive as one message
  // that is too short, and the length check fails before the last bytes are compared.
  EXPECT_DEATH((void)Command(CHILD).pre_exec([] {
    forge_channel_message("abc");
    return ktl::io::Result<void>(ktl::Ok());
  }).spawn(),
               "short read on the CLOEXEC pipe");
}

TEST(Spawn, FilesAsStreams) {
  // The pid in the name keeps test runs that overlap from writing to the same file.
  std::string path = "/tmp/ktl_spawn_file_" + std::to_string(::getpid());
  for (Route r : ROUTES) {
    SCOPED_TRACE(name(r));
    {
      ktl::fs::File out = ktl::fs::File::create(ktl::Path::from_sv(path)).unwrap();
      // The file is moved into the command, and status returns only after the child has exited, so
      // its text is complete when the file is opened again below.
      EXPECT_TRUE(child(r, {"argv", "to-file"}).stdout(Stdio::from(std::move(out))).status().unwrap().success());
    }
    ktl::fs::File in = ktl::fs::File::open(ktl::Path::from_sv(path)).unwrap();
    Output o = child(r, {"count"}).stdin(Stdio::from(std::move(in))).output().unwrap();
    // The child's output was its path followed by 14 bytes: three newlines, the four of "argv" and
    // the seven of "to-file".
    EXPECT_EQ(text(o.stdout), std::to_string(CHILD.size() + std::string("\nargv\nto-file\n").size()) + "\n");
  }
  ::unlink(path.c_str());
}

// exec returns only when it fails; on success the new program would take the place of this test
// process and end the run.
TEST(Spawn, ExecFailsWithoutReplacingTheProcess) {
  ktl::io::Error e = Command("/nonexistent/prog").exec();
  EXPECT_EQ(e.raw_os_error(), ktl::Some(ENOENT));
  std::string nul("a\0", 2);
  // CHILD does exist, so the NUL has to be rejected before the system call is made, or the helper
  // would replace the test program.
  ktl::io::Error n = Command(CHILD).arg(std::string_view(nul)).exec();
  EXPECT_EQ(n.kind(), ktl::io::ErrorKind::InvalidInput);
}

}  // namespace
