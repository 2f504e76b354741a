// A child for the process tests: one mode per run, chosen by argv[1].
//   fds             the open descriptors (from /proc/self/fd), space-separated
//   flood N         N bytes to stdout and N bytes to stderr, interleaved
//   env K...        each variable's value, or <unset>, one per line
//   count           the number of bytes read from stdin until end of file
//   exit N          exit with status N
//   kill N          raise signal N
//   sleep MS        sleep MS milliseconds, then exit with status 0
//   cwd             the working directory
//   ids             uid gid and the supplementary groups
//   session         whether the process leads its group and its session
//   sigpipe         "default" when SIGPIPE has the default disposition
//   argv            every argument including the zeroth, one per line
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) std::exit(3);
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "fds") {
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) return 4;
    int own = ::dirfd(d);
    std::vector<int> fds;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd != own) fds.push_back(fd);
    }
    ::closedir(d);
    std::string out;
    for (int fd : fds) out += (out.empty() ? "" : " ") + std::to_string(fd);
    std::printf("%s\n", out.c_str());
    return 0;
  }
  if (mode == "flood" && argc == 3) {
    size_t n = std::strtoull(argv[2], nullptr, 10);
    std::vector<char> chunk(65536);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
    size_t done = 0;
    while (done < n) {
      size_t k = n - done < chunk.size() ? n - done : chunk.size();
      write_all(1, chunk.data(), k);
      write_all(2, chunk.data(), k);
      done += k;
    }
    return 0;
  }
  if (mode == "env") {
    for (int i = 2; i < argc; ++i) {
      const char* v = std::getenv(argv[i]);
      std::printf("%s\n", v != nullptr ? v : "<unset>");
    }
    return 0;
  }
  if (mode == "count") {
    char buf[4096];
    size_t total = 0;
    for (;;) {
      ssize_t r = ::read(0, buf, sizeof buf);
      if (r <= 0) break;
      total += static_cast<size_t>(r);
    }
    std::printf("%zu\n", total);
    return 0;
  }
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "kill" && argc == 3) {
    ::signal(std::atoi(argv[2]), SIG_DFL);
    ::raise(std::atoi(argv[2]));
    return 5;
  }
  if (mode == "sleep" && argc == 3) {
    ::usleep(static_cast<useconds_t>(std::atoi(argv[2])) * 1000);
    return 0;
  }
  if (mode == "cwd") {
    char buf[4096];
    if (::getcwd(buf, sizeof buf) == nullptr) return 4;
    std::printf("%s\n", buf);
    return 0;
  }
  if (mode == "ids") {
    gid_t groups[64];
    int n = ::getgroups(64, groups);
    std::printf("%u %u", ::getuid(), ::getgid());
    for (int i = 0; i < n; ++i) std::printf(" %u", groups[i]);
    std::printf("\n");
    return 0;
  }
  if (mode == "session") {
    std::printf("%d %d\n", ::getpgrp() == ::getpid(), ::getsid(0) == ::getpid());
    return 0;
  }
  if (mode == "sigpipe") {
    struct sigaction sa;
    ::sigaction(SIGPIPE, nullptr, &sa);
    std::printf("%s\n", sa.sa_handler == SIG_DFL ? "default" : "changed");
    return 0;
  }
  if (mode == "argv") {
    for (int i = 0; i < argc; ++i) std::printf("%s\n", argv[i]);
    return 0;
  }
  return 2;
}
