// Spawns proc_child (from this program's directory) through the library, one
// mode per run, and prints what the children report:
//   dup-env              var("A") here, then A as seen by a child whose
//                        command changes another variable, and by one that
//                        inherits the environment unchanged
//   pre-exec-env         a pre_exec closure reads and sets variables in the
//                        child while another thread keeps setting them here
//   exec-pre-exec-env    the same closure through exec() instead of spawn()
// A hang ends the run through alarm() instead of blocking the test suite.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "ktl/ktl.hpp"

namespace {

ktl::PathBuf child_program() {
  ktl::PathBuf exe = ktl::env::current_exe().unwrap();
  exe.pop();
  exe.push("proc_child");
  return exe;
}

void print_output(const char* what, ktl::io::Result<ktl::process::Output> r) {
  ktl::process::Output o = std::move(r).unwrap();
  std::printf("%s: %.*s", what, static_cast<int>(o.stdout.len()), reinterpret_cast<const char*>(o.stdout.as_ptr()));
}

ktl::io::Result<void> set_in_child() {
  alarm(20);  // a forked child that hangs here ends too (fork does not inherit alarms)
  // Reads and writes through the environment lock of the child's copy.
  ktl::Option<ktl::ffi::OsString> seen = ktl::env::var_os("KTL_PRE_EXEC_SEEN");
  ktl::env::set_var("KTL_PRE_EXEC", seen.is_some() ? "set in the child" : "set, nothing seen");
  ktl::env::remove_var("KTL_PRE_EXEC_SEEN");
  return ktl::Ok();
}

int run() {
  alarm(20);
  const char* const* argv = ktl::rt::argv();
  if (ktl::rt::argc() < 2) return 2;
  std::string mode = argv[1];
  ktl::PathBuf child = child_program();
  if (mode == "dup-env") {
    ktl::String a = ktl::env::var("A").unwrap();
    std::printf("parent: %.*s\n", static_cast<int>(a.len()), reinterpret_cast<const char*>(a.as_ptr()));
    print_output("changed", ktl::process::Command(child.as_path()).arg("env").arg("A").env("B", "x").output());
    print_output("removed", ktl::process::Command(child.as_path()).arg("env").arg("A").env_remove("B").output());
    print_output("inherited", ktl::process::Command(child.as_path()).arg("env").arg("A").output());
    return 0;
  }
  if (mode == "pre-exec-env" || mode == "exec-pre-exec-env") {
    ktl::env::set_var("KTL_PRE_EXEC_SEEN", "1");
    std::fflush(stdout);
    if (mode == "exec-pre-exec-env") {
      ktl::io::Error e = ktl::process::Command(child.as_path())
                             .arg("env")
                             .arg("KTL_PRE_EXEC")
                             .arg("KTL_PRE_EXEC_SEEN")
                             .pre_exec(set_in_child)
                             .exec();
      ktl::eprintln("exec failed: {}", e);
      return 1;
    }
    // Writers here while the children fork: their copies of the lock must
    // not keep them waiting.
    std::atomic<bool> stop{false};
    auto writer = ktl::thread::spawn([&stop] {
      while (!stop.load()) ktl::env::set_var("KTL_BUSY", "1");
    });
    for (int i = 0; i < 50; ++i) {
      ktl::process::Output o = ktl::process::Command(child.as_path())
                                   .arg("env")
                                   .arg("KTL_PRE_EXEC")
                                   .arg("KTL_PRE_EXEC_SEEN")
                                   .pre_exec(set_in_child)
                                   .output()
                                   .unwrap();
      std::string out(reinterpret_cast<const char*>(o.stdout.as_ptr()), o.stdout.len());
      if (out != "set in the child\n<unset>\n" || !o.status.success()) {
        std::printf("run %d: %s", i, out.c_str());
        return 1;
      }
    }
    stop.store(true);
    (void)std::move(writer).join();
    print_output("last", ktl::process::Command(child.as_path())
                             .arg("env")
                             .arg("KTL_PRE_EXEC")
                             .arg("KTL_PRE_EXEC_SEEN")
                             .pre_exec(set_in_child)
                             .output());
    // The parent's own environment is untouched.
    std::printf("parent: %d %d\n", ktl::env::var_os("KTL_PRE_EXEC").is_some(),
                ktl::env::var_os("KTL_PRE_EXEC_SEEN").is_some());
    return 0;
  }
  return 2;
}

}  // namespace

KTL_MAIN(run)
