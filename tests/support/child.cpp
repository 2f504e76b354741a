#include "child.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern char** environ;

namespace ktl_test {

bool under_sanitizer() {
#ifdef KTL_SANITIZED
  return true;
#else
  return false;
#endif
}

namespace {
ChildResult run(const std::string& name, const std::vector<std::string>& args,
                const std::vector<std::string>& env, const std::string& stdin_text,
                const std::vector<int>& closed) {
  std::string path = std::string(KTL_PROGRAMS_DIR) + "/" + name;
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // A write end of stdin left open in the child would keep it from ever seeing end of file on its
  // own input.
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&fa, fd);
  // File actions run in the order added, so this closes the descriptors dup2 has just put in
  // place.
  for (int fd : closed) posix_spawn_file_actions_addclose(&fa, fd);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  for (auto& e : env) envs.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // While the parent holds a write end of out or err, the loop below would never read end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  ChildResult r;
  // posix_spawn returns the error number itself. The result keeps exit_code -1 and signal 0, so
  // only err tells a failed start.
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    r.err = "spawn failed: " + std::string(strerror(rc));
    return r;
  }
  // Writing to a child that has already exited would otherwise kill the test process. The setting
  // stays in force afterwards.
  signal(SIGPIPE, SIG_IGN);
  if (!stdin_text.empty()) {
    ssize_t w = write(in[1], stdin_text.data(), stdin_text.size());
    (void)w;
  }
  close(in[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  // Both pipes are watched at once: reading one to its end first could leave the child blocked on
  // the other, full one.
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the finished stream no longer wakes the loop.
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}
}  // namespace

ChildResult run_program(const std::string& name, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const std::string& stdin_text) {
  return run(name, args, env, stdin_text, {});
}

ChildResult run_program_closed(const std::string& name, const std::vector<int>& closed,
                               const std::vector<std::string>& args) {
  return run(name, args, {}, "", closed);
}

std::string shell_output(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status != nullptr) *status = st;
  return out;
}

}  // namespace ktl_test
